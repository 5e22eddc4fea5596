// The configuration line reader: one text file through the text-file driver
// with a large buffer, and readers that each consume one line or one field.
// What the items mean, and which error code a missing file gets, is the callers'.
#include "door/readbas.h"

#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/runtime_error.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/line_input.h"

namespace mardux {

readbas_state reader;

void readbas_state::reset() {
    if (reader.readbas_buf != nullptr) closefile();
    reader.readbas_name.clear();
    reader.readbas_ok = false;
}

namespace {

// Leading characters of code 32 or less removed; a comment cut off together
// with the blanks before it. A line without a comment keeps its trailing blanks.
void strip_item(str<255>& line) {
    trim_left(line);
    int at = char_pos(io.comment_char, line.view());
    if (at > 0) {
        line.cut(size_t(at - 1));
        trim_right(line);
    }
}

// The next character of the file, 26 once it is exhausted.
char next_char() {
    char c = readbas_eof;
    read_char(reader.readbas_file, c);
    must_have_read(reader.readbas_file);
    return c;
}

// Consumes what is left of the current line, its line end included.
void skip_rest_of_line() {
    char c;
    while (read_char(reader.readbas_file, c))
        if (c == '\n') return;
    must_have_read(reader.readbas_file);
}

bool at_line_feed() {
    return !eof_text(reader.readbas_file) &&
           reader.readbas_file.buf[reader.readbas_file.buf_pos] == '\n';
}

}  // namespace

int32_t decimal_value(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(0x80000000)) return 0;
    }
    if (negative) value = -value;
    if (value > 0x7fffffff) return 0;
    return int32_t(value);
}

void openfile(std::string_view name) {
    if (name.empty()) {
        reader.readbas_ok = false;
        return;
    }
    if (reader.readbas_buf != nullptr) {
        log_event(
            "?READBAS: openfile " + std::string(name) + " during " + reader.readbas_name + "!",
            true);
        // The kit only logs the nesting; closing the old file as well keeps its
        // handle and its buffer from leaking.
        closefile();
    }
    reader.readbas_name = name;
    assign_text(reader.readbas_file, name);
    reader.readbas_ok = reset_text(reader.readbas_file) == 0;
    if (!reader.readbas_ok) return;
    dos_getmem(reader.readbas_buf, readbas_buf_size);
    reader.readbas_file.buf = reader.readbas_buf;
    reader.readbas_file.buf_size = readbas_buf_size;
    reader.readbas_file.buf_pos = 0;
    reader.readbas_file.buf_end = 0;
}

void closefile() {
    close_text(reader.readbas_file);
    reader.readbas_file.buf = reader.readbas_file.own_buf;
    reader.readbas_file.buf_size = sizeof reader.readbas_file.own_buf;
    reader.readbas_file.buf_pos = 0;
    reader.readbas_file.buf_end = 0;
    dos_freemem(reader.readbas_buf);
}

bool endfile() {
    const bool at_end = eof_text(reader.readbas_file);
    must_have_read(reader.readbas_file);
    return at_end;
}

void getline_text(str<255>& line, int capacity) {
    if (endfile()) {
        line = std::string_view(&readbas_eof, 1);
    } else {
        read_text_line(reader.readbas_file, line, 255);
        must_have_read(reader.readbas_file);
    }
    if (capacity < 0) capacity = 0;
    line.cut(size_t(capacity));
}

void getitem_text(str<255>& line, int capacity) {
    getline_text(line, 255);
    if (!(line.size() == 1 && line[0] == readbas_eof)) strip_item(line);
    if (capacity < 0) capacity = 0;
    line.cut(size_t(capacity));
}

int16_t getint() {
    str<255> line;
    getline_text(line, 9);
    return range_check_i16(decimal_value(line.view()));
}

int32_t getlong() {
    str<255> line;
    getline_text(line, 9);
    return decimal_value(line.view());
}

bool getbool() {
    str<255> line;
    getline_text(line, 255);
    return line.at(0) == '-' || line.at(0) == 'Y';
}

void getstr(heap_str& var) {
    str<255> line;
    getline_text(line, 254);
    savestr(var, line.view());
}

void skipline() {
    getitem_text(io.input_line, 255);
}

void skiplines(int16_t n) {
    for (int16_t i = 0; i < n; ++i)
        skipline();
}

void getfield_text(str<255>& field, int max) {
    field.clear();
    if (endfile()) {
        field = std::string_view(&readbas_eof, 1);
        return;
    }
    if (max < 1) max = 1;
    char c;
    for (;;) {
        c = next_char();
        while (c == ' ')
            c = next_char();
        if (c != io.comment_char) break;
        skip_rest_of_line();
    }
    // A bare LF ends a field as CR LF does, so a file with Linux line ends does
    // not run one line's last field into the next line's first.
    while (c != ',' && c != '\r' && c != '\n' && c != readbas_eof) {
        if (int(field.size()) < max) {
            field.append(c);
        } else {
            field[field.size() - 1] = c;
        }
        c = next_char();
    }
    if (c == '\r' && at_line_feed()) next_char();
}

void getdir_text(str<255>& field) {
    getfield_text(field, 255);
    upcase_str(field);
    if (!field.empty() && field[field.size() - 1] == '\\') field.cut(field.size() - 1);
}

void getnum(int16_t& result) {
    str<255> field;
    getfield_text(field, 10);
    result = digits_to_int(field.view());
}

}  // namespace mardux
