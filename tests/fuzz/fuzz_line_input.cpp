// The line editor: read_line fed keys typed on the console's terminal. Input:
// the length asked for (255 means 1000, which the editor cuts to 255), one
// byte of settings (bit 0 echo, bit 1 the board's input filter off, bit 2
// graphics, bits 3-7 the length of the text already in the buffer), that
// text, then the keys. Keys that run out leave the editor waiting, which ends
// the session; the editor then answers the lost-caller code 227 alone. An
// answer is never longer than asked, the line shown is the answer, and the
// cursor stays in the caller window, off the status rows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/key_input.h"
#include "fuzz_support.h"
#include "state/board.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/str.h"
#include "term/line_input.h"

using namespace mardux;
using namespace mardux::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint8_t asked = in.byte();
    const int max_length = asked == 255 ? 1000 : asked;
    const int limit = max_length > 255 ? 255 : max_length;
    const uint8_t settings = in.byte();
    const bool echo = (settings & 1) != 0;
    board.no_input_filter = (settings & 2) != 0;
    session.graphics_on = (settings & 4) != 0;
    size_t preset = settings >> 3;
    if (preset > size_t(limit)) preset = size_t(limit);
    str<255> buffer = in.take(preset);

    bool ended = !run_guarded([&] {
        type_keys(in.rest());
        read_line(buffer, max_length, echo);
        end_keys();
    });
    if (ended) end_must_be({});
    FUZZ_CHECK(buffer.c_str()[buffer.size()] == 0);
    if (!(session.session_ended && buffer == std::string_view("\xE3", 1))) {
        FUZZ_CHECK(int(buffer.size()) <= limit);
        if (!session.session_ended) FUZZ_CHECK(io.current_line == buffer);
    }
    check_screen();
    return 0;
}
