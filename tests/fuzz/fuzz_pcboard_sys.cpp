// The PCBOARD.SYS reader and its write-back: the input is the file. Reading
// ends the door (the fatal error, code 99) when no caller is logged in;
// otherwise the image is written back as close-down does, chosen by the
// file's length: as read, with the user record's conference (save), or with
// the caller dropped (offsets 9 to 127 blanked). The file keeps its length,
// every byte beyond the 1144-byte image is untouched, and every byte inside it
// is the one read unless that write-back changes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/pcboard_sys.h"
#include "fuzz_support.h"
#include "state/caller.h"
#include "state/session.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

constexpr size_t image_bytes = sizeof(pcboard_sys_image);
constexpr size_t record_bytes = sizeof(pcboard_sys_record);

enum class write_back { as_read, save, drop };

// The byte the write-back must leave at offset i of the original file.
uint8_t expected_byte(const std::string& original, size_t i, write_back how) {
    if (i < image_bytes) {
        if (how == write_back::drop && i >= 9 && i <= 127) return ' ';
        if (how == write_back::save) {
            if (i == 65) return caller.user_rec.last_conference;
            if (i == 142) return caller.user_rec.last_conference16.b[0];
            if (i == 143) return caller.user_rec.last_conference16.b[1];
        }
    }
    return uint8_t(original[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    const std::string path = scratch_path("PCBOARD.SYS");
    const std::string original(reinterpret_cast<const char*>(data), size);
    write_file(path, original);
    session.pcboard_sys_name = path;
    session.door_bat_name = scratch_path("$DOOR.BAT");
    session.door_mode = '-';
    const write_back how = write_back(size % 3);
    const int fd_mark = lowest_free_fd();

    if (!run_guarded([] { read_pcboard_sys(); })) {
        end_must_be({99});
        return 0;
    }
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    FUZZ_CHECK(caller.sys_bytes_read == (size < record_bytes ? size : record_bytes));
    const size_t tail = size > record_bytes ? size - record_bytes : 0;
    FUZZ_CHECK(caller.sys_tail_bytes ==
               (tail < pcboard_sys_tail_max ? tail : pcboard_sys_tail_max));

    bool ended = !run_guarded([how] {
        if (how == write_back::save)
            save_pcboard_sys();
        else if (how == write_back::drop)
            drop_pcboard_sys();
        else
            write_pcboard_sys();
    });
    if (ended) end_must_be({});
    FUZZ_CHECK(lowest_free_fd() == fd_mark);

    const std::string written = read_file(path);
    FUZZ_CHECK(written.size() == original.size());
    for (size_t i = 0; i < written.size(); ++i)
        FUZZ_CHECK(uint8_t(written[i]) == expected_byte(original, i, how));
    return 0;
}
