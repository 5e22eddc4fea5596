// The PCBOARD.DAT reader: the input is the file, read from the system
// directory as start-up reads it. A number outside 16 bits on a numeric line
// is the range-check run-time error (exit code 201), as the reader documents;
// nothing else ends the door. Afterwards the file is closed with its buffer
// given back, every line read whole keeps at most 254 characters, the port is a
// digit's value, and the screen's cursor and status rows are as they must be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/pcboard_dat.h"
#include "door/readbas.h"
#include "fuzz_support.h"
#include "state/board.h"
#include "state/session.h"
#include "sys/memory.h"

using namespace mardux;
using namespace mardux::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    session.system_dir = scratch_dir();
    write_file(scratch_path("PCBOARD.DAT"),
               std::string_view(reinterpret_cast<const char*>(data), size));
    const int fd_mark = lowest_free_fd();

    if (!run_guarded([] { read_pcboard_dat(); })) {
        end_must_be({201});
        return 0;
    }
    FUZZ_CHECK(reader.readbas_buf == nullptr);
    FUZZ_CHECK(memory.dos_paragraphs_in_use == 0);
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    // Lines read whole are kept to 254 characters.
    for (heap_str s :
         {board.sysop_name, board.users_file, board.dl_security_file, board.usernet_file,
          board.logoff_file, board.offhook_command, board.node_number})
        FUZZ_CHECK(heap_view(s).size() <= 254);
    for (heap_str s : board.function_key_texts)
        FUZZ_CHECK(heap_view(s).size() <= 254);
    FUZZ_CHECK(board.com_port >= 0 && board.com_port <= 9);
    check_screen();
    return 0;
}
