// Key input: wait_key merges the program's queued keys, the sysop's input
// file, the local keyboard and the caller's line into one stream, and keeps
// the housekeeping going while nobody types (time limit, carrier, inactivity
// time-out with its bells, status refresh). The sources themselves belong to
// the console and the communication operations; this module only polls them.
#include "comm/key_input.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "comm/carrier.h"
#include "comm/comm.h"
#include "comm/console.h"
#include "comm/key_codes.h"
#include "comm/time_limit.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/utils.h"

namespace mardux {

key_input_state key_input;

namespace {

// The seconds of each waited minute at which the status line is refreshed.
constexpr int32_t redraw_seconds[] = {2, 30, 55, 58};

bool redraw_second(int32_t elapsed) {
    const int32_t s = elapsed % 60;
    return std::find(std::begin(redraw_seconds), std::end(redraw_seconds), s) !=
           std::end(redraw_seconds);
}

// The first refresh second from `from` (0 or more) on.
int32_t next_redraw_second(int32_t from) {
    const int32_t minute = from - from % 60;
    for (int32_t s : redraw_seconds)
        if (minute + s >= from) return minute + s;
    return minute + 60 + redraw_seconds[0];
}

// 16-bit product compared as signed, as the stored setting always was.
int16_t inactivity_limit() {
    return int16_t(uint16_t(60 * uint16_t(board.kbd_timeout)));
}

void start_clock(wait_clock& w) {
    w.base = seconds_now();
    w.last = 0;
}

// Seconds counted by the clock, started over when midnight passed.
int32_t elapsed_seconds(wait_clock& w) {
    int32_t elapsed = seconds_now() - w.base;
    if (elapsed < 0 || elapsed > 9999) {
        start_clock(w);
        elapsed = 0;
    }
    return elapsed;
}

enum class tick { same_second, new_second, expired };

// The once-a-second part of waiting: the inactivity time-out, and at the
// refresh seconds the status line and the warning bells.
tick count_second(wait_clock& w) {
    const int16_t limit = inactivity_limit();
    const int32_t elapsed = elapsed_seconds(w);
    if (elapsed == w.last) return tick::same_second;
    if (limit > 0 && elapsed >= limit) {
        keyboard_time_expired();
        return tick::expired;
    }
    if (redraw_second(elapsed)) {
        // A sysop chat never times out: its count starts over every minute.
        if (elapsed >= 55 && session.sysop_chat_active) w.base = seconds_now();
        bool bell = limit > 0 && limit - elapsed < 90;
        if (hooks.wait_second) hooks.wait_second(elapsed, bell);
    }
    w.last = elapsed;
    return tick::new_second;
}

// The time limit and a hang-up, checked on every pass of a wait; true when
// the session goes on.
bool session_goes_on() {
    check_time_limit();
    // A hang-up signal is a lost line in a local session too.
    if (pc::hangup_requested()) check_carrier();
    return !session.session_ended;
}

// The key wait proper; wait_key puts the time category back around it.
uint8_t next_key() {
    if (!io.pending_keys.empty()) {
        uint8_t key = io.pending_keys.at(0);
        io.pending_keys.assign(io.pending_keys.view().substr(1));
        return key;
    }
    if (key_input.input_from_file) {
        char c;
        if (read_char(key_input.input_file, c)) {
            key_input.key_from_remote = false;
            return uint8_t(c);
        }
        close_text(key_input.input_file);
        key_input.input_from_file = false;
    }
    comm_drain();
    // A Control-S typed by the caller must arrive as a key, not pause output.
    comm_set_xoff(false);

    // The wait's clock starts at its first pass that finds no key: a key that
    // is already there (the usual case in a paste) needs no reading of the clock.
    wait_clock w;
    bool clock_started = false;
    for (;;) {
        if (!session_goes_on()) return lost_key_code;
        if (console_key_pressed()) {
            key_input.key_from_remote = false;
            uint8_t key = uint8_t(console_read_key());
            if (key == 0) {
                read_sysop_key();
                return no_key_code;
            }
            return key == lost_key_code ? no_key_code : key;
        }
        if (redraw_requested()) return control_k;
        if (!session.local_session) {
            key_input.key_from_remote = true;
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
        if (!clock_started) {
            start_clock(w);
            clock_started = true;
        }
        switch (count_second(w)) {
            case tick::same_second:
                give_up_time_slice();
                break;
            case tick::expired:
                return lost_key_code;
            case tick::new_second:
                break;
        }
    }
}

// Milliseconds until the chat's idle passes have something to do: the next
// refresh second that shows something or the inactivity time-out, or the next
// minute (the time left, its warnings and the status line's clock change with it).
int32_t ms_to_next_check() {
    const int32_t now = ms_now();
    const int16_t limit = inactivity_limit();
    // The first refresh second within the next 60 that changes what the screen
    // shows (none is the 60th): any while the status line shows another form
    // (the refresh puts the normal one back) or in a sysop chat (whose count
    // starts over then), else one that rings the inactivity warning, in the
    // last 90 seconds before the time-out. The normal form changes with the
    // minute alone.
    const int32_t first = key_input.idle_clock.last + 1, end = first + 60;
    int32_t next = end;
    if (session.status_form != 0 || session.sysop_chat_active)
        next = next_redraw_second(first);
    else if (limit > 0)
        next = next_redraw_second(std::max(first, int32_t(limit - 89)));
    if (next > end) next = end;
    if (limit > 0 && limit < next) next = limit;
    int32_t ms = (key_input.idle_clock.base + next) * 1000 - now;
    const int32_t to_minute = 60000 - now % 60000;
    if (to_minute < ms) ms = to_minute;
    return ms < 1 ? 1 : ms;
}

}  // namespace

bool key_available() {
    if (console_key_pressed() || !io.pending_keys.empty()) return true;
    if (pc::hangup_requested()) return true;
    // The character check comes last: its look at the line is then the newest,
    // so an idle wait that follows is woken by any character that comes later.
    return !session.local_session && (!comm_carrier() || comm_char_ready());
}

uint8_t wait_key() {
    // A category changed during the wait (a sysop chat from a function key) is
    // put back, and so charged, when the wait returns.
    char category = time_limits.time_category;
    uint8_t key = next_key();
    set_time_category(category);
    // The caller's own keys are activity: from the line, or from the console
    // when the caller sits there. Program and sysop keys are not.
    const bool callers_key = key_input.key_from_remote || session.local_session;
    // The idle clock starts over at the next idle check, when the keys stop:
    // a paste does not read the clock for each of its keys.
    if (callers_key && key != no_key_code && key != lost_key_code)
        key_input.idle_clock_started = false;
    return key;
}

int32_t idle_checks() {
    if (!key_input.idle_clock_started) {
        start_clock(key_input.idle_clock);
        key_input.idle_clock_started = true;
    }
    if (!session_goes_on()) return 0;
    if (!session.local_session && !comm_carrier()) {
        check_carrier();
        if (session.session_ended) return 0;
    }
    if (count_second(key_input.idle_clock) == tick::expired) return 0;
    // The status line's clock and time left change with the minute.
    const int16_t minute = minutes_now();
    if (minute != key_input.status_minute) {
        if (key_input.status_minute != -1 && hooks.draw_status) hooks.draw_status(0);
        key_input.status_minute = minute;
    }
    return ms_to_next_check();
}

namespace {

// The run from the caller's line, as next_key reads it: none without the
// carrier or while a redraw is due, and the code that means the line is gone,
// which the caller can never produce, is dropped.
int take_typed_chars(uint8_t* keys, int max) {
    if (redraw_requested() || !comm_carrier()) return 0;
    const int got = comm_take_typing(keys, max);
    const void* lost = std::memchr(keys, lost_key_code, size_t(got));
    if (lost == nullptr) return got;
    int n = int(static_cast<const uint8_t*>(lost) - keys);
    for (int i = n; i < got; ++i)
        if (keys[i] != lost_key_code) keys[n++] = keys[i];
    return n;
}

}  // namespace

int take_typed_keys(uint8_t* keys, int max) {
    if (!io.pending_keys.empty() || key_input.input_from_file) return 0;
    // The local keyboard comes first, as in next_key.
    const bool local_keys = console_key_pressed();
    if (!local_keys && (session.local_session || !comm_char_ready())) return 0;
    // What next_key does before it looks for a key, once for the run.
    comm_drain();
    comm_set_xoff(false);
    if (!session_goes_on()) return 0;
    const int n = local_keys ? console_take_typing(keys, max) : take_typed_chars(keys, max);
    if (n == 0) return 0;
    // As wait_key gives a key: a local one that means the line is gone is no
    // key, and a key of the caller (from the line, or at the console in a
    // local session) is activity.
    // In one pass without an early exit, which the compiler does many keys at a time.
    uint8_t typed = 0;
    for (int i = 0; i < n; ++i) {
        keys[i] = keys[i] == lost_key_code ? no_key_code : keys[i];
        typed |= uint8_t(keys[i] != no_key_code);
    }
    key_input.key_from_remote = !local_keys;
    if (typed && (key_input.key_from_remote || session.local_session))
        key_input.idle_clock_started = false;
    return n;
}

void read_sysop_key() {
    uint8_t scan_code = uint8_t(console_read_key());
    if (hooks.sysop_key) hooks.sysop_key(scan_code);
}

void keyboard_time_expired() {
    if (hooks.session_lost) hooks.session_lost("Keyboard Time Expired!");
    session.session_ended = true;
}

}  // namespace mardux
