// The console's ANSI interpreter: bytes written to std_output in pieces, drawn
// on the headless PC screen. Input: one byte of settings (bit 0 monochrome,
// bits 1-2 the screen's rows 25, 43, 50 or 3, bits 3-7 the piece length less
// one), then the text. After every piece the cursor is inside the caller
// window and the two status rows below it are untouched.
#include <cstddef>
#include <cstdint>

#include "comm/console.h"
#include "fuzz_support.h"
#include "platform/screen.h"
#include "sys/text_file.h"

using namespace mardux;
using namespace mardux::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    const uint8_t settings = in.byte();
    constexpr int rows_choice[4] = {25, 43, 50, 3};
    reset_state(rows_choice[(settings >> 1) & 3]);
    pc::screen_set_monochrome((settings & 1) != 0);
    const size_t piece = size_t(settings >> 3) + 1;

    bool ended = !run_guarded([&] {
        std::string_view text = in.rest();
        while (!text.empty()) {
            std::string_view part = text.substr(0, piece);
            text.remove_prefix(part.size());
            write_text(std_output, part);
            check_cursor();
        }
    });
    if (ended) end_must_be({});
    check_screen();
    return 0;
}
