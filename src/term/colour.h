// ANSI colour control: the named colours, "@X" codes, the last colour built,
// and the rule that a caller without graphics never receives a colour sequence.
// It builds sequences and sends none: the output core puts them out.
#pragma once

#include <string_view>

#include "sys/str.h"

namespace mardux {

// The colours in use: the board's default (from PCBOARD.DAT) and the last
// sequence built. Written by this module and the PCBOARD.DAT reader.
struct colour_state {
    // SGR parameter lists: 0 default (the board's, from PCBOARD.DAT), 1..7 red
    // to white, 8 gray.
    str<12> colour_codes[9] = {"0",      "0;1;31", "0;1;32", "0;1;33", "0;1;34",
                               "0;1;35", "0;1;36", "0;1;37", "0"};
    // The last colour sequence built; empty while the caller has no graphics.
    str<30> current_colour;

    void reset() { *this = colour_state{}; }
};

extern colour_state colours;

// Entry 0 of colour_codes: the board's default colour parameters.

// "\033[" + code + "m" into current_colour when graphics_on, else empty; returns it.
str<30> colour_sequence(std::string_view code);
str<20> colour_by_index(int n);  // n 0..8
str<20> colour_red();
str<20> colour_green();
str<20> colour_yellow();
str<20> colour_blue();
str<20> colour_magenta();
str<20> colour_cyan();
str<20> colour_white();
str<20> colour_gray();
// The sequence for a four-character "@X" code ("@X" + background + foreground).
str<30> at_x_colour(std::string_view code);

}  // namespace mardux
