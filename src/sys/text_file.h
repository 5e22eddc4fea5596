// Text files: the kit's text-file machinery and the driver that routes it to
// the DOS file layer. A record carries its 128-byte buffer and four
// installable operations (open, in/out, flush, close). Writes fill the buffer
// and call the in/out operation when it is full; every write call ends with
// the flush operation, which for disk files does nothing, so text reaches the
// disk in 128-byte pieces and at the close. The program's standard output is
// one such record, whose operations the local console installs.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

struct text_file;
// An installable operation: 0 for success or an I/O error code.
using text_op = int (*)(text_file&);

enum class text_mode : uint8_t { closed, input, output, inout };

struct text_file {
    int16_t handle = -1;                 // DOS handle; -1 while closed
    text_mode mode = text_mode::closed;  // requested mode while opening, then the open mode
    uint16_t buf_size = 128;             // size of the buffer in use
    uint16_t buf_pos = 0;                // next character in the buffer
    uint16_t buf_end = 0;                // end of valid data (input)
    uint8_t* buf = own_buf;              // own_buf, or a larger buffer a reader installs
    text_op open_op = nullptr;
    text_op inout_op = nullptr;
    text_op flush_op = nullptr;
    text_op close_op = nullptr;
    // The DOS code of a read that failed since the open (the file layer has
    // reported it); 0 while reads work. From then on the file reads as ended.
    uint16_t read_error = 0;
    // Zero-terminated, at most path_max characters; a longer name keeps one
    // character more, so that opening it fails instead of finding a cut name.
    char name[path_max + 2] = {};
    uint8_t own_buf[128] = {};
    void* user = nullptr;  // free for the operations' owner

    text_file() = default;
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;
};

// The driver's operations, installed by assign_text.
int text_open(text_file& f);
int text_read(text_file& f);
int text_write(text_file& f);
int text_flush(text_file& f);
int text_close(text_file& f);

// Prepares the record for `name` (cut to path_max + 1) with the driver's operations and
// copies the name into the file layer's last_file_name.
void assign_text(text_file& f, std::string_view name);

// Opens a device-like record: `op` becomes its in/out, flush and close
// operation and the buffer starts empty. Its open operations call this.
int open_device(text_file& f, text_op op);

// The machinery. Opens return the I/O result: 0, or an error code (102 not
// assigned); opening an open file closes it first. Writes to a file not open
// for output, and reads from one not open for input, do nothing.
int reset_text(text_file& f);    // open for reading
int rewrite_text(text_file& f);  // create for writing
int append_text(text_file& f);   // open for appending (before a trailing Ctrl-Z)
int close_text(text_file& f);    // writes out what is buffered and closes; 103 when not open
// Writes characters; a full buffer goes out through the in/out operation.
void write_text(text_file& f, std::string_view s);
// Writes s followed by CR LF, as one write call.
void writeln_text(text_file& f, std::string_view s = {});
// Writes out what is buffered through the in/out operation, then calls the
// flush operation (the console draws what is buffered).
void flush_text(text_file& f);
// Reads one line (up to CR, LF, CR LF or a Ctrl-Z; the line end is consumed,
// the Ctrl-Z is not); false when nothing was left to read. A failed read ends
// the input for good, so nothing after it is taken for the text at the
// failure: read_error tells a reader that must not stop short. A longer line is
// cut to the string and the rest of it skipped.
bool readln_text(text_file& f, str<255>& line);
// Reads one character, CR and LF included; false (c = 26, nothing consumed)
// at the end of the file or at a Ctrl-Z.
bool read_char(text_file& f, char& c);
// True at the end of the file or at a Ctrl-Z.
bool eof_text(text_file& f);

// The program's standard output, open for output from the start: the local
// console installs its operations when it starts; until then text is dropped.
extern text_file std_output;

}  // namespace mardux
