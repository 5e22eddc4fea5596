// Display files: a fuzzed file shown by display_file. Input: one byte of
// settings (bits 0-1 the mode: 1 ordinary, 2 logoff message, 4 help, 5 door
// result; bit 2 graphics; bit 3 a help topic asked in advance; bits 4-5 the
// page length 0, 10 or 23 (More prompts), or 0 with no More prompts at all),
// one byte counting the keys that follow, those keys (answers to the
// questions and prompts), then the file. Keys that run out end the session
// at the next wait, which ends the display. The cursor stays in the caller
// window, off the status rows, and the file's handle and buffer are given back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/memory.h"
#include "term/pager.h"

using namespace mardux;
using namespace mardux::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint8_t settings = in.byte();
    constexpr display_mode modes[4] = {display_mode::ordinary, display_mode::logoff,
                                       display_mode::help, display_mode::door_result};
    const display_mode mode = modes[settings & 3];
    session.graphics_on = (settings & 4) != 0;
    if ((settings & 8) != 0) io.stacked_line = "A";
    constexpr uint8_t page_lengths[4] = {0, 10, 23, 0};
    caller.user_rec.page_length = page_lengths[(settings >> 4) & 3];
    session.no_more_prompts = ((settings >> 4) & 3) == 3;
    const std::string_view keys = in.take(in.byte());
    const std::string base = scratch_path("SHOW");
    write_file(base, in.rest());
    const int fd_mark = lowest_free_fd();

    bool ended = !run_guarded([&] {
        type_keys(keys);
        display_file(base, mode);
        end_keys();
    });
    if (ended) end_must_be({});
    FUZZ_CHECK(memory.dos_paragraphs_in_use == 0);
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    check_screen();
    return 0;
}
