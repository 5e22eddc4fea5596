// The least of the More prompt: forcing the next pause and the "Press (Enter)
// to continue:" pause. Incomplete: the question is read key by key here rather
// than through line input, so what is typed is dropped instead of being left
// in stacked_line, the ZULXMORE translation is not applied, and more_check and
// pause_if_novice do not exist yet.
#include "term/more_prompt.h"

#include "comm/console.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "door/session.h"
#include "door/users.h"
#include "term/colour.h"
#include "term/output.h"

namespace mardux {

void force_more() {
    cursor_moved = false;
    line_count = int16_t(user_rec.page_length + 1);
}

void wait_enter() {
    new_line();
    show_macro_text("$YELLOW$Press (Enter) to continue: $GREEN$");
    str<255> prompt = current_line;
    line_count = 1;
    send_default_colour();
    for (;;) {
        // A redraw request (a chat request, a warning, an echoed abort) would
        // otherwise make wait_key answer Control-K without ever waiting.
        if (line_count >= 2000) {
            put_char('\r');
            put_text(prompt);
            line_count = 1;
        }
        uint8_t key = wait_key();
        if (key == '\r' || key == lost_key_code || session_ended) break;
        if (key == 11) purge_buffers();
    }
    erase_line(0);
    line_count = 1;
}

}  // namespace mardux
