// The USERS record: the caller's record read at start-up (load_user), the
// status-line forms that show its fields, and the write-back of close-down
// (save_user). Input: the record number's byte (0 stands for the two blanks
// of a PCBOARD.SYS without a caller), one byte of settings (bit 0 the
// subscription mode, bits 1-2 the status-line form), then the USERS file.
// Reading ends the door (the fatal error, code 99) exactly when the record is
// not whole in the file; a record read is the file's bytes, and the security
// level and conference are derived from it as documented. The status line
// draws on the status rows only, and the cursor stays in the caller window.
// The write-back replaces the record's 400 bytes in place and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "comm/console.h"
#include "door/users.h"
#include "fuzz_support.h"
#include "platform/screen.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "sysop/status_line.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

constexpr uint16_t no_user = 0x2020;

std::vector<pc::cell> caller_window() {
    std::vector<pc::cell> cells;
    for (int row = 1; row <= caller_rows; ++row)
        for (int col = 1; col <= pc::screen_columns; ++col)
            cells.push_back(pc::screen_cell(col, row));
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint8_t number_byte = in.byte();
    const uint16_t number = number_byte == 0 ? no_user : number_byte;
    const uint8_t settings = in.byte();
    board.subscription_mode = (settings & 1) != 0;
    const int form = (settings >> 1) & 3;
    const std::string original(in.rest());
    const std::string path = scratch_path("USERS");
    write_file(path, original);
    savestr(board.users_file, path);
    caller.pcb_sys.rec.user_record.set(number);
    const user_record before = caller.user_rec;
    const int fd_mark = lowest_free_fd();

    const size_t offset = (size_t(number) - 1) * sizeof(user_record);
    const bool whole = number != no_user && original.size() >= offset + sizeof(user_record);
    if (!run_guarded([] { load_user(); })) {
        end_must_be({99});
        FUZZ_CHECK(!whole && number != no_user);
        FUZZ_CHECK(read_file(path) == original);
        return 0;
    }
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    if (number == no_user) {
        FUZZ_CHECK(std::memcmp(&caller.user_rec, &before, sizeof before) == 0);
    } else {
        FUZZ_CHECK(whole);
        FUZZ_CHECK(
            std::memcmp(&caller.user_rec, original.data() + offset, sizeof caller.user_rec) == 0);
        const bool expired =
            board.subscription_mode && caller.user_rec.expiration_date.c[0] != '0' &&
            compare_text(caller.user_rec.expiration_date.raw(), today_yymmdd().view()) < 0;
        FUZZ_CHECK(caller.security_level ==
                   (expired ? caller.user_rec.expired_security : caller.user_rec.security_level));
        const uint8_t conference = caller.user_rec.last_conference;
        FUZZ_CHECK(caller.current_conference ==
                   ((conference != 0 && conference != 255)
                        ? int16_t(conference)
                        : int16_t(caller.user_rec.last_conference16.get())));
    }

    const std::vector<pc::cell> window = caller_window();
    if (!run_guarded([form] { draw_status_line(form); })) end_must_be({});
    check_cursor();
    FUZZ_CHECK(caller_window() == window);

    // Close-down changes a field or two and writes the record back.
    caller.user_rec.minutes_today = int16_t(caller.user_rec.minutes_today.get() + 1);
    caller.user_rec.time_last_on.set("12:00");
    if (!run_guarded([] { save_user(); })) end_must_be({});
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    std::string expected = original;
    if (number != no_user)
        expected.replace(offset, sizeof caller.user_rec,
                         reinterpret_cast<const char*>(&caller.user_rec), sizeof caller.user_rec);
    FUZZ_CHECK(read_file(path) == expected);
    return 0;
}
