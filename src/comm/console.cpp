// The local console: thin operations over the PC text screen and keyboard of
// the platform, and the ANSI interpreter that empties std_output onto the
// screen, turning the sequences sent to callers into window operations. The
// terminal that mirrors the screen is the platform's; it is asked to redraw
// after each flush.
#include "comm/console.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "platform/terminal.h"

namespace mardux {

uint8_t caller_rows = 23;
bool direct_video = true;
bool cursor_moved = false;
uint8_t saved_attr = 0;

namespace {

constexpr char esc = '\033';
constexpr int max_params = 10;
constexpr int bios_rows = 25;

// ANSI colour number (0 black .. 7 white) to PC text colour.
constexpr uint8_t ansi_colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The interpreter's state, which carries from one flush of std_output to the
// next; console_init starts it over.
struct interpreter_state {
    // The sequence being read; params[1..10] as the parameters are numbered.
    uint8_t params[max_params + 1] = {};
    int16_t param_count = 0;
    uint16_t number = 0;
    bool digits_seen = false;
    // An escape sequence has started and its letter is still to come.
    bool in_escape = false;
    // The cursor saved by ESC[s; 1, 1 at start.
    uint8_t saved_cursor_x = 1;
    uint8_t saved_cursor_y = 1;
    // PC colours chosen by the last colour sequence.
    uint8_t sgr_foreground = pc::screen_default_attr & 7;
    uint8_t sgr_background = (pc::screen_default_attr >> 4) & 7;
};
interpreter_state ansi;

// Plain text leaves the interpreter through this file, bound to the window.
text_file console_text;

// console_taken_notice has said that another node holds the console terminal.
bool taken_told = false;

// console_text's operations: what is buffered is written into the window.
int screen_out(text_file& f) {
    if (f.buf_pos > 0) {
        pc::screen_write(std::string_view(reinterpret_cast<const char*>(f.buf), f.buf_pos));
    }
    f.buf_pos = 0;
    f.buf_end = 0;
    return 0;
}

int open_screen_out(text_file& f) {
    return open_device(f, screen_out);
}

// Re-opening std_output installs the interpreter again.
int open_interpreter(text_file& f) {
    return open_device(f, ansi_flush);
}

void start_sequence() {
    for (int i = 1; i <= max_params; ++i)
        ansi.params[i] = 1;
    ansi.param_count = 0;
    ansi.number = 0;
    ansi.digits_seen = false;
    ansi.in_escape = true;
}

void set_rendition() {
    uint8_t attr = pc::screen_text_attr();
    bool bold = (attr & 0x08) != 0;
    bool blink = (attr & 0x80) != 0;
    for (int i = 1; i <= ansi.param_count; ++i) {
        uint8_t v = ansi.params[i];
        if (v == 0) {
            ansi.sgr_foreground = 7;
            ansi.sgr_background = 0;
            bold = false;
            blink = false;
        } else if (v == 1) {
            bold = true;
        } else if (v == 5) {
            blink = true;
        } else if (v >= 30 && v <= 37) {
            ansi.sgr_foreground = ansi_colour_map[v - 30];
        } else if (v >= 40 && v <= 47) {
            ansi.sgr_background = ansi_colour_map[v - 40];
        }
    }
    // Mode 7 has no colour backgrounds: a darker one is dropped, and one as
    // bright as the text gives plain white on black.
    if (pc::screen_monochrome()) {
        if (ansi.sgr_background < ansi.sgr_foreground) {
            ansi.sgr_background = 0;
        } else if (ansi.sgr_background > 0) {
            ansi.sgr_foreground = 7;
            ansi.sgr_background = 0;
        }
    }
    attr = uint8_t(ansi.sgr_foreground + 16 * ansi.sgr_background + (bold ? 8 : 0) +
                   (blink ? 128 : 0));
    pc::screen_set_text_attr(attr);
}

void execute(char letter) {
    const int p1 = ansi.params[1];
    const int p2 = ansi.params[2];
    const int x = console_where_x();
    const int y = console_where_y();
    switch (letter) {
        case 'A':
            console_goto(x, y - p1);
            break;
        case 'B':
            console_goto(x, y + p1);
            break;
        case 'C':
            console_goto(x + p1, y);
            break;
        case 'D':
            console_goto(x - p1, y);
            break;
        case 'H':
        case 'f':
            console_goto(p2, p1);
            break;
        case 'J':
            console_clear_screen();
            return;
        case 'K':
            console_clear_eol();
            return;
        case 'm':
            set_rendition();
            return;
        case 's':
            ansi.saved_cursor_x = uint8_t(x);
            ansi.saved_cursor_y = uint8_t(y);
            return;
        case 'u':
            console_goto(ansi.saved_cursor_x, ansi.saved_cursor_y);
            break;
        default:
            return;
    }
    cursor_moved = true;
}

// One character of a pending sequence.
void examine(char c) {
    if (c >= '0' && c <= '9') {
        ansi.number = uint16_t(ansi.number * 10 + (c - '0'));
        ansi.digits_seen = true;
    } else if (c == ';') {
        if (ansi.param_count < max_params) {
            ++ansi.param_count;
            if (ansi.digits_seen) {
                ansi.params[ansi.param_count] = uint8_t(ansi.number > 255 ? 255 : ansi.number);
                ansi.digits_seen = false;
            }
            ansi.number = 0;
        }
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        if (ansi.param_count < max_params && ansi.digits_seen) {
            ++ansi.param_count;
            ansi.params[ansi.param_count] = uint8_t(ansi.number);
        }
        execute(c);
        ansi.in_escape = false;
    }
}

void write_plain(std::string_view run) {
    if (run.empty()) return;
    // What console_text would copy into its empty buffer and hand on to the
    // screen at its flush goes to the screen at once.
    const bool open =
        (console_text.mode == text_mode::output || console_text.mode == text_mode::inout) &&
        console_text.buf != nullptr && console_text.buf_size > 0;
    if (open && console_text.buf_pos == 0 && console_text.flush_op == screen_out) {
        pc::screen_write(run);
        return;
    }
    write_text(console_text, run);
}

// The platform's terminal, when there is one, redraws what changed.
void refresh_terminal() {
    if (pc::terminal_active()) pc::terminal_refresh_soon();
}

}  // namespace

namespace {

// Text through the interpreter onto the screen: plain runs written, sequences acted on.
void interpret(std::string_view rest) {
    for (;;) {
        if (!ansi.in_escape) {
            // Most texts are short (a line end, a key): looked through at once.
            size_t e = 0;
            if (rest.size() < 16) {
                while (e < rest.size() && rest[e] != esc)
                    ++e;
                if (e == rest.size()) e = std::string_view::npos;
            } else {
                e = rest.find(esc);
            }
            if (e == std::string_view::npos) {
                write_plain(rest);
                break;
            }
            write_plain(rest.substr(0, e));
            start_sequence();
            // The character after ESC (normally "[") is skipped unseen; when it
            // is not in this buffer the next flush examines all of its own.
            rest.remove_prefix(e + 1 < rest.size() ? e + 2 : e + 1);
        }
        while (ansi.in_escape && !rest.empty()) {
            examine(rest.front());
            rest.remove_prefix(1);
        }
        if (rest.empty()) break;
    }
}

}  // namespace

int ansi_flush(text_file& f) {
    if (f.buf_pos == 0) return 0;
    // The working copy: the buffer is free again before anything is drawn. The
    // console's own buffer fits on the stack; a larger one a caller installed does not.
    const char* from = reinterpret_cast<const char*>(f.buf);
    const size_t n = f.buf_pos;
    if (n <= 256) {
        char small[256];
        std::memcpy(small, from, n);
        f.buf_pos = 0;
        interpret(std::string_view(small, n));
    } else {
        const std::string large(from, n);
        f.buf_pos = 0;
        interpret(large);
    }
    refresh_terminal();
    return 0;
}

bool console_show(std::string_view s) {
    const bool open = std_output.mode == text_mode::output || std_output.mode == text_mode::inout;
    if (!open || std_output.buf == nullptr || std_output.buf_size == 0 || std_output.buf_pos != 0 ||
        std_output.flush_op != ansi_flush || std_output.inout_op != ansi_flush)
        return false;
    // What writing s to std_output does, without the copies on the way: the
    // interpreter takes it in pieces of the buffer's size, as the buffer fills.
    while (!s.empty()) {
        const std::string_view piece = s.substr(0, std_output.buf_size);
        s.remove_prefix(piece.size());
        interpret(piece);
        refresh_terminal();
    }
    return true;
}

void console_init() {
    std::string pcb = pc::env_get("PCB");
    if (pcb.find("/BIO") != std::string::npos || !pc::env_get("OVCRT").empty())
        direct_video = false;
    uint8_t attr = pc::screen_text_attr();
    ansi = interpreter_state{};
    ansi.sgr_foreground = attr & 7;
    ansi.sgr_background = (attr >> 4) & 7;
    // The terminal's size stands for the BIOS font query; BIOS output keeps
    // the PC's 25 rows.
    if (direct_video) {
        caller_rows = uint8_t(pc::screen_rows() - 2);
    } else {
        if (pc::screen_rows() != bios_rows) {
            pc::screen_reset(bios_rows);
            pc::terminal_invalidate();
        }
        caller_rows = bios_rows - 2;
    }
    console_full_window();
    std_output.buf_pos = 0;
    std_output.open_op = open_interpreter;
    open_interpreter(std_output);
    console_text.open_op = open_screen_out;
    rewrite_text(console_text);
}

void console_headless_note(std::string_view line) {
    // Where standard error is the caller's own line, the caller would read it.
    if (pc::terminal_active() || pc::fossil_stream_is_stderr() || pc::serial_is_stderr()) return;
    pc::write_stderr(line);
    pc::write_stderr("\n");
}

std::string console_taken_notice() {
    const std::string device = pc::terminal_taken();
    if (taken_told || device.empty()) return {};
    taken_told = true;
    const std::string line =
        "The console " + device + " is another node's: this node runs without a screen";
    if (!pc::terminal_taken_is_stderr()) console_headless_note(line);
    return line;
}

bool console_in_escape() {
    return ansi.in_escape;
}

uint8_t console_read_key() {
    return pc::read_key();
}

int console_take_typing(uint8_t* keys, int max) {
    return pc::take_typing(keys, max);
}

bool console_key_pressed() {
    return pc::key_pressed();
}

void console_window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    pc::screen_window(x1, y1, x2, y2);
}

void console_full_window() {
    console_window(1, 1, 80, uint8_t(caller_rows + 2));
}

void console_caller_window(uint8_t rows) {
    console_window(1, 1, 80, rows);
}

void console_goto(int x, int y) {
    if (x < 1) x = 1;
    if (y < 1) y = 1;
    pc::screen_gotoxy(x, y);
}

uint8_t console_where_x() {
    return uint8_t(pc::screen_wherex());
}

uint8_t console_where_y() {
    return uint8_t(pc::screen_wherey());
}

void console_clear_screen() {
    pc::screen_clrscr();
}

void console_clear_eol() {
    pc::screen_clreol();
}

void console_set_bios_cursor(uint8_t x, uint8_t y) {
    pc::screen_set_cursor(x, y);
}

void console_hide_cursor() {
    console_set_bios_cursor(1, uint8_t(caller_rows + 3));
}

void console_set_foreground(uint8_t colour) {
    pc::screen_textcolor(colour);
}

void console_set_background(uint8_t colour) {
    pc::screen_textbackground(colour);
}

uint8_t console_attribute() {
    return pc::screen_text_attr();
}

void console_set_attribute(uint8_t attr) {
    pc::screen_set_text_attr(attr);
}

void console_normal_colour() {
    console_set_foreground(15);
    console_set_background(0);
}

void console_reverse_colour() {
    console_set_foreground(0);
    console_set_background(15);
}

void console_blink_reverse_colour() {
    console_set_foreground(128);
    console_set_background(15);
}

void console_save_attr() {
    saved_attr = console_attribute();
}

void console_restore_attr() {
    console_set_attribute(saved_attr);
}

}  // namespace mardux
