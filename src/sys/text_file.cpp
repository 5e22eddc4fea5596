// Text files: the generic machinery (open, buffered line and character I/O,
// close) over each record's installed operations, and the disk driver whose
// operations route every transfer through the DOS file layer. What reaches the
// screen through std_output is the local console's business.
#include "sys/text_file.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "sys/dos_file.h"

namespace mardux {

// Calls reach a disk file or a device through function pointers held in the record, so one set of
// buffering code serves both. A disk record starts with assign_text, which installs text_open;
// reset, rewrite and append then go through open_as, and text_open picks text_read or text_write
// by the mode it finds. Writers advance buf_pos until the buffer is full, while readers move it
// towards buf_end and refill through fill. close_text sends out pending text before the close
// operation gives up the handle.
text_file std_output;

namespace {

int drop_text(text_file& f) {
    f.buf_pos = 0;
    f.buf_end = 0;
    return 0;
}

int open_dropping(text_file& f) {
    return open_device(f, drop_text);
}

// std_output is open from the start, as the run-time's standard output is.
[[maybe_unused]] const bool std_output_ready = [] {
    // Set by hand because this open bypasses open_as; without output mode, writable would turn
    // every write away.
    std_output.mode = text_mode::output;
    std_output.open_op = open_dropping;
    open_dropping(std_output);
    return true;
}();

bool writable(const text_file& f) {
    return (f.mode == text_mode::output || f.mode == text_mode::inout) && f.buf != nullptr &&
           f.buf_size > 0;
}

// Hands the buffer to the in/out operation; an operation that leaves it full
// loses its contents rather than letting the next write run past the buffer.
void empty_buffer(text_file& f) {
    if (f.inout_op != nullptr) f.inout_op(f);
    if (f.buf_pos >= f.buf_size) f.buf_pos = 0;
}

// True when a character waits in the buffer, refilling it once if needed.
bool fill(text_file& f) {
    // The mode test keeps a reader from taking unwritten output for input.
    if (f.mode != text_mode::input || f.buf == nullptr) return false;
    if (f.buf_pos < f.buf_end) return true;
    // A failed read is not retried, but a plain end of file is: each further call asks the in/out
    // operation again.
    if (f.read_error != 0) return false;
    f.buf_pos = 0;
    f.buf_end = 0;
    if (f.inout_op != nullptr) f.inout_op(f);
    if (f.buf_end > f.buf_size) f.buf_end = f.buf_size;
    return f.buf_pos < f.buf_end;
}

int open_as(text_file& f, text_mode mode) {
    if (f.open_op == nullptr) return 102;
    if (f.mode != text_mode::closed) close_text(f);
    // The mode must be set before the operation runs, since text_open switches on it; a failed
    // open takes it back to closed.
    f.mode = mode;
    f.buf_pos = 0;
    f.buf_end = 0;
    f.read_error = 0;
    int result = f.open_op(f);
    if (result != 0) f.mode = text_mode::closed;
    return result;
}

}  // namespace

int open_device(text_file& f, text_op op) {
    f.inout_op = op;
    f.flush_op = op;
    f.close_op = op;
    f.buf_pos = 0;
    f.buf_end = 0;
    return 0;
}

int text_open(text_file& f) {
    f.close_op = text_close;
    f.flush_op = text_flush;
    std::string_view name(f.name, strnlen(f.name, sizeof f.name - 1));
    switch (f.mode) {
        case text_mode::input:
            f.handle = dos_open(name, 0);
            f.inout_op = text_read;
            break;
        case text_mode::output:
            f.handle = dos_create(name);
            f.inout_op = text_write;
            break;
        case text_mode::inout:
            if (dos_exists(name)) {
                f.handle = dos_open(name, 2);
                if (f.handle != -1) seek_text_end(f.handle);
            } else {
                f.handle = dos_create(name);
            }
            // Appending is settled once the position is set, so from here the record behaves like
            // any output file.
            f.mode = text_mode::output;
            f.inout_op = text_write;
            break;
        case text_mode::closed:
            return 102;
    }
    f.buf_pos = 0;
    f.buf_end = 0;
    if (f.handle != -1) return 0;
    int16_t code = dos_ax();
    // A failure without a DOS code still returns nonzero, or open_as would leave the record marked
    // open.
    return code != 0 ? code : -1;
}

int text_read(text_file& f) {
    int32_t n = dos_read(f.handle, f.buf, f.buf_size);
    f.buf_end = n > 0 ? uint16_t(n) : 0;
    f.buf_pos = 0;
    if (n >= 0) return 0;
    // Storing a nonzero code is what makes fill stop reading; the fallback covers a failure that
    // left no code.
    f.read_error = file_layer.last_dos_error != 0 ? file_layer.last_dos_error : pc::dos_read_fault;
    return f.read_error;
}

int text_write(text_file& f) {
    // A DOS write of no bytes would cut the file at the current position.
    if (f.buf_pos > 0) dos_write(f.handle, f.buf, f.buf_pos);
    f.buf_pos = 0;
    f.buf_end = 0;
    return 0;
}

int text_flush(text_file&) {
    return 0;
}

int text_close(text_file& f) {
    dos_close(f.handle);
    f.handle = -1;
    f.buf_pos = 0;
    f.buf_end = 0;
    return 0;
}

// Close an open record before assigning it again: the handle is overwritten here and buffered text
// is forgotten.
void assign_text(text_file& f, std::string_view name) {
    if (name.size() > sizeof f.name - 1) name = name.substr(0, sizeof f.name - 1);
    f.handle = -1;
    f.mode = text_mode::closed;
    f.buf_size = sizeof f.own_buf;
    f.buf = f.own_buf;
    f.buf_pos = 0;
    f.buf_end = 0;
    f.read_error = 0;
    f.open_op = text_open;
    f.inout_op = nullptr;
    f.flush_op = nullptr;
    f.close_op = nullptr;
    std::memset(f.name, 0, sizeof f.name);
    std::memcpy(f.name, name.data(), name.size());
    file_layer.last_file_name = name;
}

int reset_text(text_file& f) {
    return open_as(f, text_mode::input);
}
int rewrite_text(text_file& f) {
    return open_as(f, text_mode::output);
}
int append_text(text_file& f) {
    return open_as(f, text_mode::inout);
}

int close_text(text_file& f) {
    if (f.mode == text_mode::closed) return 103;
    int result = 0;
    // Pending text goes out first, because text_close drops the handle and resets the buffer. The
    // close operation runs even if this fails, and the earlier error is the one returned.
    if (writable(f) && f.buf_pos > 0 && f.inout_op != nullptr) result = f.inout_op(f);
    if (f.close_op != nullptr) {
        int closed = f.close_op(f);
        if (result == 0) result = closed;
    }
    f.mode = text_mode::closed;
    return result;
}

void write_text(text_file& f, std::string_view s) {
    if (!writable(f)) return;
    // With an empty 128-byte buffer, 300 characters go out as 128 and 128, and 44 stay buffered.
    // empty_buffer always leaves room, so each pass makes progress.
    while (!s.empty()) {
        if (f.buf_pos >= f.buf_size) empty_buffer(f);
        size_t room = size_t(f.buf_size - f.buf_pos);
        size_t n = s.size() < room ? s.size() : room;
        std::memcpy(f.buf + f.buf_pos, s.data(), n);
        f.buf_pos = uint16_t(f.buf_pos + n);
        s.remove_prefix(n);
        if (f.buf_pos >= f.buf_size) empty_buffer(f);
    }
    if (f.flush_op != nullptr) f.flush_op(f);
}

void writeln_text(text_file& f, std::string_view s) {
    if (!writable(f)) return;
    // Joined first so that a device's flush operation runs once, after the line end.
    std::string line(s);
    line += "\r\n";
    write_text(f, line);
}

void flush_text(text_file& f) {
    if (!writable(f)) return;
    if (f.buf_pos > 0) empty_buffer(f);
    if (f.flush_op != nullptr) f.flush_op(f);
}

bool readln_text(text_file& f, str<255>& line) {
    line.clear();
    if (eof_text(f)) return false;
    while (fill(f)) {
        uint8_t c = f.buf[f.buf_pos];
        // Left unconsumed, so "abc" before a Ctrl-Z is returned as a line and the next call gives
        // false.
        if (c == 26) break;
        ++f.buf_pos;
        if (c == '\n') break;
        if (c == '\r') {
            // The CR may be the last byte of the buffer; fill then fetches the next block, so its
            // LF is not read as an extra empty line.
            if (fill(f) && f.buf[f.buf_pos] == '\n') ++f.buf_pos;
            break;
        }
        line.append(char(c));
    }
    return true;
}

bool read_char(text_file& f, char& c) {
    if (eof_text(f)) {
        c = 26;
        return false;
    }
    // eof_text has already refilled the buffer, so this index is valid.
    c = char(f.buf[f.buf_pos++]);
    return true;
}

bool eof_text(text_file& f) {
    // fill must come first: only when it succeeds does buf_pos point at a valid character.
    return !fill(f) || f.buf[f.buf_pos] == 26;
}

}  // namespace mardux
