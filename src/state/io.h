// What passes between the caller and the door: keys queued for input,
// answers typed ahead, the current answer word and the output line counter.
// Key input owns pending_keys, line input the answers, the output core the
// line counter and the current line; the serial driver's Control-K purge
// empties them all. `io.reset()` starts them over.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

struct io_state {
    // Keys returned before any other source, taken from the front.
    str<128> pending_keys;
    str<255> stacked_line;    // answers typed and not yet used, upper-cased
    str<255> input_line;      // the current answer word (a zero byte follows it)
    int16_t input_value = 0;  // the number formed by the digits of input_line
    // Lines since the last pause, and the output state word: 1..page length
    // lines; 1000..1999 output stopped; 2000..8000 prompt redraw requested;
    // 9000 Control-K abort pending; -30000 non-stop; -10000 during logoff.
    int16_t line_count = 0;
    // Everything put out since the last text that began with a carriage return.
    str<255> current_line;
    // Every piece of output is also printed; a printer time-out turns it off.
    bool printer_echo = false;
    // The configuration reader cuts lines at its first occurrence: '#' at
    // start, ';' once the answer translation has read a file (never set back).
    char comment_char = '#';

    void reset() { *this = io_state{}; }
};

extern io_state io;

}  // namespace mardux
