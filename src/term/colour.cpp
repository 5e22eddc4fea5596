// ANSI colour control: builds SGR sequences for the named colours and the
// "@X" codes, and remembers the last one built. Nothing here sends a colour:
// callers put the sequences into their own text.
#include "term/colour.h"

#include "comm/console.h"
#include "state/session.h"
#include "sys/runtime_error.h"

namespace mardux {

colour_state colours;

namespace {

// Parameter texts by PC foreground colour: light grey is what the leading
// reset gives, bright white is reset plus bold.
const char* const fg_codes[16] = {";30",   ";34",   ";32",   ";36",   ";31",   ";35",
                                  ";33",   "",      ";1;30", ";1;34", ";1;32", ";1;36",
                                  ";1;31", ";1;35", ";1;33", ";1"};
// Parameter texts by the high nibble of a PC attribute; 8 to 15 add blink.
const char* const bg_codes[16] = {"",      ";44",   ";42",   ";46",   ";41",   ";45",
                                  ";43",   ";47",   ";5",    ";5;44", ";5;42", ";5;46",
                                  ";5;41", ";5;45", ";5;43", ";5;47"};

// "0" to "9" give 0 to 9, "A" to "F" 10 to 15; lower case lands above 15.
int digit_value(char c) {
    int v = uint8_t(c) - 48;
    if (v > 9) v -= 7;
    return v;
}

}  // namespace

str<30> colour_sequence(std::string_view code) {
    if (session.graphics_on) {
        colours.current_colour = "\033[";
        colours.current_colour += code;
        colours.current_colour += "m";
    } else {
        colours.current_colour.clear();
    }
    return colours.current_colour;
}

str<20> colour_by_index(int n) {
    if (n < 0 || n > 8) runtime_error(201);
    return colour_sequence(colours.colour_codes[n]);
}

str<20> colour_red() {
    return colour_by_index(1);
}
str<20> colour_green() {
    return colour_by_index(2);
}
str<20> colour_yellow() {
    return colour_by_index(3);
}
str<20> colour_blue() {
    return colour_by_index(4);
}
str<20> colour_magenta() {
    return colour_by_index(5);
}
str<20> colour_cyan() {
    return colour_by_index(6);
}
str<20> colour_white() {
    return colour_by_index(7);
}
str<20> colour_gray() {
    return colour_by_index(8);
}

str<30> at_x_colour(std::string_view code) {
    if (code.size() < 4) return {};
    int bg = digit_value(code[2]);
    int fg = digit_value(code[3]);
    if (bg == 0 && fg == 0) {
        console_save_attr();
        return {};
    }
    if (bg == 15 && fg == 15) {
        fg = saved_attr & 0x0F;
        bg = saved_attr >> 4;
    }
    if (bg < 0 || bg > 15 || fg < 0 || fg > 15) return {};
    str<30> params = "0";
    params += fg_codes[fg];
    params += bg_codes[bg];
    return colour_sequence(params);
}

}  // namespace mardux
