// Chat between the sysop at the console and the caller, entered with F10 from
// inside a key wait; while it runs, the time limit and the inactivity
// time-out are suspended (the key wait and the time checks test the flag).
// Keys come from the key wait, and everything shown goes through the output
// core, so both sides see the same text.
#include "sysop/sysop_chat.h"

#include <cstring>

#include "comm/console.h"
#include "comm/key_codes.h"
#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "door/node_status.h"
#include "door/pcboard_sys.h"
#include "sys/text_file.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

namespace {

// One key of either side, with the word wrap near the right margin.
void echo_key(uint8_t key, uint8_t previous) {
    uint8_t column = console_where_x();
    switch (key) {
        case '\n':
        case 0x1A:
        case no_key_code:
        case escape_key:
            return;
        case ' ':
            if (column > 78)
                new_line();
            else
                put_space();
            return;
        case '\b':
        case 0x7F:
            if (column > 1) show_text("\b \b");
            return;
        case '\r':
            new_line();
            return;
        default:
            if (column > 78 || (previous == ' ' && column > 68)) new_line();
            put_char(char(key));
            return;
    }
}

}  // namespace

void sysop_chat() {
    if (session.sysop_chat_active) return;
    set_node_status('C');
    session.sysop_chat_active = true;
    // The sysop must see the chat even with the local display switched off.
    std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);

    new_line();
    new_line();
    write_text(std_output, "Press (ESC) to exit chat mode.  ");
    log_event("Sysop CHAT active at @SYSTIME@", true);
    show_file("ZULCHAT");

    uint8_t previous = '?';
    for (;;) {
        start_page();  // no More prompt in the middle of a chat
        set_time_category('7');
        uint8_t key = wait_key();
        show_macro_text(key_input.key_from_remote ? "$WHITE$" : "$GREEN$");
        echo_key(key, previous);
        previous = key;
        if (key == lost_key_code || (key == escape_key && !key_input.key_from_remote)) break;
    }

    new_line();
    log_event("Sysop CHAT ended at @SYSTIME@", true);
    new_line();
    session.sysop_chat_active = false;
}

}  // namespace mardux
