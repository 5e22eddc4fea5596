// Key input: one wait that merges queued keys, the sysop's input file, the
// local keyboard and the caller's line, with the inactivity time-out, its
// warning bells and the periodic status refresh.
#pragma once

#include <cstdint>

#include "comm/key_codes.h"
#include "state/io.h"
#include "sys/str.h"
#include "sys/text_file.h"

namespace mardux {

// The key wait's own state, written by this module and the sysop's input-file key.
// The inactivity count of a wait: the second it counts from and the last
// second it acted on.
struct wait_clock {
    int32_t base = 0;
    int32_t last = 0;
};

struct key_input_state {
    bool input_from_file = false;  // the sysop has chosen an input file
    text_file input_file;          // that file, open while input_from_file
    bool key_from_remote = false;  // the last key came from the caller's line
    // The chat's idle passes (idle_checks): inactivity counted from the
    // caller's last key, and the minute the status line last showed.
    wait_clock idle_clock;
    bool idle_clock_started = false;
    int16_t status_minute = -1;

    // Closes an input file left open.
    void reset() {
        if (input_from_file) close_text(input_file);
        input_from_file = false;
        key_from_remote = false;
        idle_clock = {};
        idle_clock_started = false;
        status_minute = -1;
    }
};

extern key_input_state key_input;

// A local key waits, pending_keys is not empty, or (with a caller) a character
// was received or the carrier is gone.
bool key_available();
// Waits for the next key from any source.
uint8_t wait_key();
// The keys of ordinary typing that wait now at the local keyboard, else on
// the caller's line, up to `max`, as wait_key would give them one after
// another: a run ends at any other key, which wait_key then gives. None while
// program keys or the sysop's input file come first, or once the session has
// ended.
int take_typed_keys(uint8_t* keys, int max);
// Reads the scan code after a 0 from the local keyboard and hands it to the sysop keys.
void read_sysop_key();
// Ends the session for inactivity.
void keyboard_time_expired();
// What a key wait does while nobody types, for a loop that waits elsewhere
// (the chat's idle passes): the time limit, a hang-up or lost carrier, the
// inactivity time-out with its warning bells counted from the caller's last
// key, and the status line at the refresh seconds and each new minute. The
// milliseconds until the next of these is due that would change anything (a
// refresh second only when it shows something); 0 once the session has ended.
int32_t idle_checks();

}  // namespace mardux
