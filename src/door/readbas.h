// The configuration line reader (READBAS): one text file at a time, read item
// by item with typed readers. Past the end of the file every text reads as the
// single character 26 (Ctrl-Z), numbers as 0, booleans as false; a read that
// fails ends the door with the read failure, as every later item would be
// taken from the wrong line.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/io.h"
#include "sys/memory.h"
#include "sys/str.h"
#include "sys/text_file.h"

namespace mardux {

// The end-of-file marker that the readers give past the end of the file.
constexpr char readbas_eof = 26;
// Size of the text buffer installed while a file is open.
constexpr uint16_t readbas_buf_size = 8704;

// The reader's state: one file at a time, written by this module only.
struct readbas_state {
    text_file readbas_file;           // the file being read
    dos_block readbas_buf = nullptr;  // its 8704-byte buffer; null while no file is open
    path_str readbas_name;            // name of the open file, for the nested-open message
    // True when the last openfile (or start-up's open of the configuration file) worked.
    bool readbas_ok = false;

    // Closes a file left open and gives its buffer back.
    void reset();
};

extern readbas_state reader;

// Opens the file for reading; readbas_ok tells whether it worked (nothing is reported).
void openfile(std::string_view name);
// Closes the file and releases its buffer.
void closefile();
// True at the end of the file.
bool endfile();

// One line unchanged, cut to `capacity`; Ctrl-Z past the end.
void getline_text(str<255>& line, int capacity);
// One line without leading blanks and without a comment (and the blanks before
// it), cut to `capacity`; Ctrl-Z past the end.
void getitem_text(str<255>& line, int capacity);
template <int N>
void getline(str<N>& dest, int capacity = N) {
    str<255> line;
    getline_text(line, capacity < N ? capacity : N);
    dest = line;
}
template <int N>
void getitem(str<N>& dest, int capacity = N) {
    str<255> line;
    getitem_text(line, capacity < N ? capacity : N);
    dest = line;
}
// One line (cut to 9) as a decimal number; 0 when it is not one. Outside 16
// bits: the range-check run-time error.
int16_t getint();
int32_t getlong();
// True when the line begins with '-' or 'Y' (PCBoard writes "-1" and "0").
bool getbool();
// One line (up to 254 characters) stored on the heap in `var`.
void getstr(heap_str& var);
// Reads one line as an item into input_line, so the last skipped line can be inspected.
void skipline();
// Skips n lines; nothing for n of 0 or less.
void skiplines(int16_t n);

// One comma-separated field (leading blanks dropped, comments passed over),
// at most `max` characters, a longer field keeping its last character at the end.
void getfield_text(str<255>& field, int max);
template <int N>
void getfield(str<N>& dest, int max = N) {
    str<255> field;
    getfield_text(field, max < N ? max : N);
    dest = field;
}
// One field naming a directory or file: getfield with max 255, upper-cased,
// without one trailing backslash. Deep Linux paths come whole; a field longer
// than path_max can then match no path the door keeps.
void getdir_text(str<255>& field);
template <int N>
void getdir(str<N>& dest) {
    str<255> field;
    getdir_text(field);
    dest = field;
}
// A field of up to 10 characters as the number its digits form, in 16 bits.
void getnum(int16_t& result);

// The decimal value of text as the reader converts numbers: leading blanks and
// a sign allowed, 0 when anything else follows or no digit is there.
int32_t decimal_value(std::string_view text);

}  // namespace mardux
