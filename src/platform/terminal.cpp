// The console terminal: raw mode on it, its size, what its description says
// about colours, erasing and keys, and the writes of what terminal_draw.cpp
// makes of the PC screen. The cells belong to screen.cpp; decoding the keys it
// sends is keyboard.cpp's job.
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/terminal_draw.h"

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

bool erase_fills = false;
std::string out;

// The console terminal that terminal_start found another door holding, and its
// device number (to tell whether standard error is that terminal).
std::string taken_name;
dev_t taken_device = 0;

// Set by terminal_hangup_ends_session: losing the terminal is a hang-up.
bool loss_hangs_up = false;

// Output is drawn when the door next waits, which is at once after a burst (a
// paste shown, a batch of chat records): one write for all of it. Output that
// keeps coming without a wait (a display file) is drawn once a frame.
constexpr int64_t frame_ms = 10;
bool draw_pending = false;
int64_t pending_since_ms = 0;
// Output comes a text at a time, many texts a millisecond while it runs: the
// clock is read for the frame at every eighth text only.
constexpr unsigned frame_look_every = 8;
unsigned texts_since_look = 0;

// Cancels a sequence that a stalled write may have cut, resets the
// rendition and the scroll region, shows the cursor and leaves the alternate screen.
const char restore_seq[] = "\x18\033[0m\033[r\033[?25h\033[?1049l";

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
            const uint8_t ch = screen_cell(col, row).ch;
            const utf8_form& f = cp437_utf8[ch < ' ' ? ' ' : ch];
            std::memcpy(line + n, f.bytes, f.size);
            n += f.size;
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
    erase_fills = false;
    if (term.find("256color") != std::string::npos) colours = 256;
    keyboard_clear_sequences();
    keyboard_set_linux_keys(term.rfind("linux", 0) == 0 || term.rfind("rxvt", 0) == 0);
#ifdef HAVE_TINFO
    int err = 0;
    if (term.empty() || setupterm(term.c_str(), out_fd, &err) != 0) return;
    colours = tigetnum("colors");
    erase_fills = tigetflag("bce") > 0;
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

// The terminal hung up or failed: the console goes on headless.
void lose_terminal() {
    alt_on = false;
    put_back();
    keyboard_detach();
    close_fds();
    active = false;
    suspended = false;
    if (loss_hangs_up) request_hangup();
}

// One door per console terminal: a write lock on the device through the
// door's own descriptor, a lock of the open file (F_OFD_SETLK) and so
// dropped with the descriptor however the process ends. A terminal on which
// the system grants no lock is used without one; one that another door holds
// is refused.
bool lock_terminal(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

draw_terminal drawn_terminal() {
    return draw_terminal{term_rows, term_cols, colours, erase_fills};
}

void send_out() {
    if (out.empty()) return;
    switch (write_all(out.data(), out.size())) {
        case write_result::ok:
            break;
        case write_result::stalled:
            draw_invalidate();  // it got part of it; what it shows is unknown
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
    taken_name.clear();
    taken_device = 0;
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
    // Standard output is locked only through a descriptor of our own: a lock on
    // the description shared with the shell would outlive the door.
    const int lock_fd = own_out ? out_fd : -1;
    if (lock_fd >= 0 && !lock_terminal(lock_fd)) {
        struct stat st {};
        if (fstat(lock_fd, &st) == 0) taken_device = st.st_rdev;
        const char* name = ttyname(lock_fd);
        taken_name = !device.empty() ? device : name != nullptr ? name : "the terminal";
        close_fds();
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
    draw_invalidate();
    keyboard_attach(in_fd);
    terminal_refresh();
    return active;
}

bool terminal_active() {
    return active;
}

std::string terminal_taken() {
    return taken_name;
}

bool terminal_taken_is_stderr() {
    struct stat st {};
    return !taken_name.empty() && fstat(2, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == taken_device;
}

void terminal_refresh() {
    if (!active || suspended) return;
    draw_pending = false;
    if (resized) {
        resized = 0;
        query_size();
        draw_invalidate();
    }
    draw_screen(out, drawn_terminal());
    out.append(size_t(std::min(screen_take_bells(), 4)), '\a');
    send_out();
}

void terminal_refresh_soon() {
    if (!active || suspended) return;
    if (!draw_pending) {
        draw_pending = true;
        pending_since_ms = coarse_ms();
        texts_since_look = 0;
    } else if (++texts_since_look % frame_look_every == 0 &&
               coarse_ms() - pending_since_ms >= frame_ms) {
        terminal_refresh();
    }
}

void terminal_service() {
    // The keyboard lets go of the terminal's input when it ends or fails (a
    // pty whose other side closed): the terminal is gone, controlling one or not.
    if (active && !suspended && !keyboard_attached()) lose_terminal();
    if (draw_pending) terminal_refresh();
}

void terminal_invalidate() {
    draw_invalidate();
}

void terminal_suspend() {
    if (!active || suspended) return;
    terminal_refresh();
    if (!active) return;
    keyboard_detach();
    draw_release(out, drawn_terminal());
    send_out();
    if (!active) return;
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
    draw_invalidate();
    terminal_refresh();
}

void terminal_hangup_ends_session(bool on) {
    loss_hangs_up = on;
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
