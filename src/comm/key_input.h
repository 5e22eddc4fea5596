// Key input: one wait that merges queued keys, the sysop's input file, the
// local keyboard and the caller's line, with the inactivity time-out, its
// warning bells and the periodic status refresh.
#pragma once

#include <cstdint>

#include "state/io.h"
#include "sys/str.h"
#include "sys/text_file.h"

namespace mardux {

constexpr uint8_t lost_key_code = 227;  // the caller is gone or the session has ended
constexpr uint8_t no_key_code = 255;    // no key (a sysop key was handled)

// The key wait's own state, written by this module and the sysop's input-file key.
struct key_input_state {
    bool input_from_file = false;  // the sysop has chosen an input file
    text_file input_file;          // that file, open while input_from_file
    bool key_from_remote = false;  // the last key came from the caller's line

    // Closes an input file left open.
    void reset() {
        if (input_from_file) close_text(input_file);
        input_from_file = false;
        key_from_remote = false;
    }
};

extern key_input_state key_input;

inline bool& input_from_file = key_input.input_from_file;
inline text_file& input_file = key_input.input_file;
inline bool& key_from_remote = key_input.key_from_remote;

// A local key waits, pending_keys is not empty, or (with a caller) a character
// was received or the carrier is gone.
bool key_available();
// Waits for the next key from any source.
uint8_t wait_key();
// Reads the scan code after a 0 from the local keyboard and hands it to the sysop keys.
void read_sysop_key();
// Ends the session for inactivity.
void keyboard_time_expired();

}  // namespace mardux
