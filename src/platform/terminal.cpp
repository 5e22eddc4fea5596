// The console terminal: raw mode on it, the PC screen drawn there by
// difference (code page 437 as UTF-8, attributes as SGR), its size, and what
// its description says about keys. The cells belong to screen.cpp; decoding
// the keys it sends is keyboard.cpp's job.
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"

#ifdef HAVE_TINFO
#include <term.h>
#endif

namespace pc {

namespace {

int in_fd = -1;
int out_fd = -1;
bool own_in = false;   // in_fd was opened here and is closed here
bool own_out = false;  // likewise out_fd
bool active = false;
bool suspended = false;
// What the restore has to undo; both may be read inside a signal handler.
volatile bool raw_on = false;
volatile bool alt_on = false;
termios saved_mode;
bool hook_registered = false;
volatile sig_atomic_t resized = 0;
bool winch_installed = false;

// The terminal itself: its size and how many colours it has (below 8: none).
int term_rows = screen_default_rows;
int term_cols = screen_columns;
int colours = 8;

// What the terminal shows, as far as we drew it; full_redraw when unknown.
cell shown[screen_max_rows][screen_columns];
bool full_redraw = true;
int shown_row = -1;  // the terminal's cursor, -1 when unknown
int shown_col = -1;
int shown_attr = -1;
bool shown_hidden = false;
uint32_t drawn_changes = 0;
std::string out;

// Cancels a sequence that a stalled write may have cut, resets the
// rendition, shows the cursor and leaves the alternate screen.
const char restore_seq[] = "\x18\033[0m\033[?25h\033[?1049l";

// PC colour number (blue 1, green 2, red 4) to ANSI colour number (red 1, green 2, blue 4).
const char ansi_colour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

enum class write_result { ok, stalled, gone };

// Writes everything, waiting a little while the terminal does not take it.
// Safe in a signal handler: no allocation, only write and poll.
write_result write_all(const char* p, size_t n) {
    int stalls = 0;
    while (n > 0) {
        ssize_t w = write(out_fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            stalls = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (++stalls > 5) return write_result::stalled;
            pollfd pf{out_fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            continue;
        }
        return write_result::gone;
    }
    return write_result::ok;
}

// The screen's text as it was last, written on the terminal's own screen
// below what the shell showed, so the closing lines (and a fatal error) stay
// readable after the door has gone. Rows up to the last one with text; no
// allocation, as put_back may run in a signal handler.
void write_final_screen() {
    int last_row = 0;
    for (int row = 1; row <= screen_rows(); ++row)
        for (int col = 1; col <= screen_columns; ++col)
            if (screen_cell(col, row).ch > ' ') last_row = row;
    for (int row = 1; row <= last_row; ++row) {
        char line[screen_columns * 3 + 2];
        size_t n = 0;
        int end = screen_columns;
        while (end > 0 && screen_cell(end, row).ch <= ' ')
            --end;
        for (int col = 1; col <= end; ++col) {
            uint8_t ch = screen_cell(col, row).ch;
            char32_t c = ch < ' ' ? U' ' : cp437_unicode[ch];
            if (c < 0x80) {
                line[n++] = char(c);
            } else if (c < 0x800) {
                line[n++] = char(0xC0 | (c >> 6));
                line[n++] = char(0x80 | (c & 0x3F));
            } else {
                line[n++] = char(0xE0 | (c >> 12));
                line[n++] = char(0x80 | ((c >> 6) & 0x3F));
                line[n++] = char(0x80 | (c & 0x3F));
            }
        }
        line[n++] = '\r';
        line[n++] = '\n';
        if (write_all(line, n) != write_result::ok) return;
    }
}

// Puts the terminal back as it was found. Runs at every end of the process,
// possibly from a signal handler.
void put_back() {
    hook_registered = false;  // a later start registers it again
    if (alt_on) {
        alt_on = false;
        write_all(restore_seq, sizeof restore_seq - 1);
        write_final_screen();
    }
    if (raw_on) {
        raw_on = false;
        tcsetattr(in_fd, TCSANOW, &saved_mode);
    }
}

void on_winch(int) {
    resized = 1;
}

bool set_raw() {
    termios t = saved_mode;
    t.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(in_fd, TCSANOW, &t) == 0;
}

void query_size() {
    winsize ws{};
    term_rows = screen_default_rows;
    term_cols = screen_columns;
    if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_row > 0) term_rows = ws.ws_row;
        if (ws.ws_col > 0) term_cols = ws.ws_col;
    }
}

// Colours and the keys' sequences from the terminal's description; what it
// does not know the keyboard's own table covers.
void read_description() {
    std::string term = env_get("TERM");
    colours = 8;
    if (term.find("256color") != std::string::npos) colours = 256;
    keyboard_clear_sequences();
    keyboard_set_linux_keys(term.rfind("linux", 0) == 0 || term.rfind("rxvt", 0) == 0);
#ifdef HAVE_TINFO
    int err = 0;
    if (term.empty() || setupterm(term.c_str(), out_fd, &err) != 0) return;
    colours = tigetnum("colors");
    struct {
        const char* cap;
        uint8_t scan;
    } const keys[] = {
        {"kf1", 0x3B},   {"kf2", 0x3C},   {"kf3", 0x3D}, {"kf4", 0x3E},   {"kf5", 0x3F},
        {"kf6", 0x40},   {"kf7", 0x41},   {"kf8", 0x42}, {"kf9", 0x43},   {"kf10", 0x44},
        {"khome", 0x47}, {"kcuu1", 0x48}, {"kpp", 0x49}, {"kcub1", 0x4B}, {"kcuf1", 0x4D},
        {"kend", 0x4F},  {"kcud1", 0x50}, {"knp", 0x51}, {"kich1", 0x52}, {"kdch1", 0x53},
        {"kcbt", 0x0F},
    };
    for (const auto& k : keys) {
        const char* s = tigetstr(k.cap);
        if (s != nullptr && s != reinterpret_cast<const char*>(-1))
            keyboard_add_sequence(s, k.scan);
    }
    del_curterm(cur_term);
#endif
}

void close_fds() {
    if (own_in && in_fd >= 0) close(in_fd);
    if (own_out && out_fd >= 0 && out_fd != in_fd) close(out_fd);
    in_fd = out_fd = -1;
    own_in = own_out = false;
}

void add_number(int n) {
    out += std::to_string(n);
}

void add_goto(int row, int col) {
    out += "\033[";
    add_number(row);
    out += ';';
    add_number(col);
    out += 'H';
}

void add_rendition(uint8_t attr) {
    int fg = attr & 7;
    int bg = (attr >> 4) & 7;
    bool bright = (attr & 0x08) != 0;
    out += "\033[0";
    if (colours >= 16) {
        out += bright ? ";9" : ";3";
        out += ansi_colour[fg];
        out += ";4";
        out += ansi_colour[bg];
    } else if (colours >= 8) {
        out += bright ? ";1;3" : ";3";
        out += ansi_colour[fg];
        out += ";4";
        out += ansi_colour[bg];
    } else {
        // Without colours, as a monochrome adapter shows them.
        if (bright) out += ";1";
        if (bg != 0) {
            out += ";7";
        } else if (fg == 1) {
            out += ";4";
        }
    }
    if (attr & 0x80) out += ";5";
    out += 'm';
}

void add_utf8(char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The terminal hung up or failed: the console goes on headless.
void lose_terminal() {
    alt_on = false;
    put_back();
    keyboard_detach();
    close_fds();
    active = false;
    suspended = false;
}

void send_out() {
    if (out.empty()) return;
    switch (write_all(out.data(), out.size())) {
        case write_result::ok:
            break;
        case write_result::stalled:
            full_redraw = true;  // it got part of it; what it shows is unknown
            break;
        case write_result::gone:
            lose_terminal();
            break;
    }
    out.clear();
}

}  // namespace

bool terminal_start(bool allow_stdio) {
    if (active) return true;
    std::string device = env_get("ZULCONSOLE");
    if (!device.empty()) {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        if (!isatty(fd)) {
            close(fd);
            return false;
        }
        in_fd = out_fd = fd;
        own_in = own_out = true;
    } else if (allow_stdio && isatty(0) && isatty(1)) {
        in_fd = 0;
        // Output goes through a descriptor of our own, so that it can be
        // non-blocking (a stalled terminal must not stop the door) without
        // changing the open file that the shell shares with us.
        const char* name = ttyname(1);
        int fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (fd >= 0) {
            out_fd = fd;
            own_out = true;
        } else {
            out_fd = 1;
        }
    } else {
        return false;
    }
    if (tcgetattr(in_fd, &saved_mode) != 0) {
        close_fds();
        return false;
    }
    if (!hook_registered) {
        at_restore(put_back);
        hook_registered = true;
    }
    if (!set_raw()) {
        close_fds();
        return false;
    }
    raw_on = true;
    if (!winch_installed) {
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &sa, nullptr);
        winch_installed = true;
    }
    resized = 0;
    query_size();
    read_description();
    screen_set_monochrome(colours < 8);
    screen_reset(term_rows);
    active = true;
    suspended = false;
    alt_on = true;
    out = "\033[?1049h";
    full_redraw = true;
    shown_hidden = false;
    keyboard_attach(in_fd);
    terminal_refresh();
    return active;
}

bool terminal_active() {
    return active;
}

void terminal_refresh() {
    if (!active || suspended) return;
    if (resized) {
        resized = 0;
        query_size();
        full_redraw = true;
    }
    int bells = screen_take_bells();
    if (!full_redraw && screen_changes() == drawn_changes && bells == 0 && out.empty()) return;
    drawn_changes = screen_changes();
    bool all = full_redraw;
    if (all) {
        out += "\x18\033[0m\033[2J";
        shown_attr = -1;
        shown_row = shown_col = -1;
        full_redraw = false;
    }
    int rows = std::min(screen_rows(), term_rows);
    int cols = std::min(screen_columns, term_cols);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            cell now = screen_cell(c, r);
            cell& was = shown[r - 1][c - 1];
            if (!all && now == was) continue;
            if (shown_row != r || shown_col != c) add_goto(r, c);
            if (now.attr != shown_attr) {
                add_rendition(now.attr);
                shown_attr = now.attr;
            }
            add_utf8(cp437_unicode[now.ch]);
            was = now;
            shown_row = r;
            // In the last column the terminal holds a pending wrap: position unknown.
            shown_col = c < term_cols ? c + 1 : -1;
        }
    }
    out.append(size_t(std::min(bells, 4)), '\a');
    int crow = screen_cursor_row();
    int ccol = screen_cursor_col();
    if (!screen_cursor_hidden() && crow <= rows && ccol <= cols) {
        if (shown_row != crow || shown_col != ccol) add_goto(crow, ccol);
        shown_row = crow;
        shown_col = ccol;
        if (shown_hidden) out += "\033[?25h";
        shown_hidden = false;
    } else if (!shown_hidden) {
        out += "\033[?25l";
        shown_hidden = true;
    }
    send_out();
}

void terminal_invalidate() {
    full_redraw = true;
}

void terminal_suspend() {
    if (!active || suspended) return;
    terminal_refresh();
    if (!active) return;
    keyboard_detach();
    out += "\033[0m\033[?25h";
    add_goto(std::min(screen_cursor_row(), term_rows), std::min(screen_cursor_col(), term_cols));
    send_out();
    if (!active) return;
    shown_hidden = false;
    if (raw_on) {
        raw_on = false;
        tcsetattr(in_fd, TCSANOW, &saved_mode);
    }
    suspended = true;
}

void terminal_resume() {
    if (!active || !suspended) return;
    suspended = false;
    if (set_raw()) raw_on = true;
    keyboard_attach(in_fd);
    full_redraw = true;
    terminal_refresh();
}

void terminal_stop() {
    if (!active) return;
    put_back();
    keyboard_detach();
    close_fds();
    active = false;
    suspended = false;
}

}  // namespace pc
