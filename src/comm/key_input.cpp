// Key input: wait_key merges the program's queued keys, the sysop's input
// file, the local keyboard and the caller's line into one stream, and keeps
// the housekeeping going while nobody types (time limit, carrier, inactivity
// time-out with its bells, status refresh). The sources themselves belong to
// the console and the communication operations; this module only polls them.
#include "comm/key_input.h"

#include "comm/carrier.h"
#include "comm/comm.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/utils.h"

namespace mardux {

key_input_state key_input;

namespace {

constexpr uint8_t control_k = 0x0B;

// The second of each waited minute at which the status line is refreshed.
bool redraw_second(int32_t elapsed) {
    int32_t s = elapsed % 60;
    return s == 2 || s == 30 || s == 55 || s == 58;
}

// The key wait proper; wait_key puts the time category back around it.
uint8_t next_key() {
    if (!pending_keys.empty()) {
        uint8_t key = pending_keys.at(0);
        pending_keys.assign(pending_keys.view().substr(1));
        return key;
    }
    if (input_from_file) {
        char c;
        if (read_char(input_file, c)) {
            key_from_remote = false;
            return uint8_t(c);
        }
        close_text(input_file);
        input_from_file = false;
    }
    comm_drain();
    // A Control-S typed by the caller must arrive as a key, not pause output.
    comm_set_xoff(false);

    int32_t base = seconds_now();
    int32_t last = 0;
    // 16-bit product compared as signed, as the stored setting always was.
    int16_t limit = int16_t(uint16_t(60 * uint16_t(kbd_timeout)));
    for (;;) {
        check_time_limit();
        // A hang-up signal is a lost line in a local session too.
        if (pc::hangup_requested()) check_carrier();
        if (session_ended) return lost_key_code;
        if (console_key_pressed()) {
            key_from_remote = false;
            uint8_t key = uint8_t(console_read_key());
            if (key == 0) {
                read_sysop_key();
                return no_key_code;
            }
            return key == lost_key_code ? no_key_code : key;
        }
        if (line_count >= 2000) return control_k;
        if (!local_session) {
            key_from_remote = true;
            if (!comm_carrier()) {
                check_carrier();
                if (!comm_carrier()) return lost_key_code;
            }
            if (comm_char_ready()) {
                uint8_t c = uint8_t(comm_read_char());
                // The caller can never produce the code that means the line is gone.
                if (c != lost_key_code) return c;
            }
        }
        int32_t elapsed = seconds_now() - base;
        if (elapsed < 0 || elapsed > 9999) {  // midnight passed: count from here
            elapsed = 0;
            base = seconds_now();
        }
        if (elapsed == last) {
            give_up_time_slice();
            continue;
        }
        if (limit > 0 && elapsed >= limit) {
            keyboard_time_expired();
            return lost_key_code;
        }
        if (redraw_second(elapsed)) {
            // A sysop chat never times out: its count starts over every minute.
            if (elapsed >= 55 && sysop_chat_active) base = seconds_now();
            bool bell = limit > 0 && limit - elapsed < 90;
            if (hooks.wait_second) hooks.wait_second(elapsed, bell);
        }
        last = elapsed;
    }
}

}  // namespace

bool key_available() {
    if (console_key_pressed() || !pending_keys.empty()) return true;
    if (pc::hangup_requested()) return true;
    return !local_session && (comm_char_ready() || !comm_carrier());
}

uint8_t wait_key() {
    // A category changed during the wait (a sysop chat from a function key) is
    // put back, and so charged, when the wait returns.
    char category = time_category;
    uint8_t key = next_key();
    set_time_category(category);
    return key;
}

void read_sysop_key() {
    uint8_t scan_code = uint8_t(console_read_key());
    if (hooks.sysop_key) hooks.sysop_key(scan_code);
}

void keyboard_time_expired() {
    if (hooks.session_lost) hooks.session_lost("Keyboard Time Expired!");
    session_ended = true;
}

}  // namespace mardux
