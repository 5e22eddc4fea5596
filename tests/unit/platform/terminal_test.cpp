// The terminal back end on a real pseudo-terminal: raw mode and its
// restore, the screen mirrored by difference (checked by replaying the
// output into a small terminal model), clipping, keys, hang-up, headless.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "unit/support/pty.h"

namespace {

using mardux::testing::close_pty_pair;
using mardux::testing::open_pty_pair;
using mardux::testing::read_through;

// A terminal as far as the back end uses one: cursor addressing, CR, LF, BS,
// the scroll region, SGR, erase (whole screen, to the end of the line),
// cursor visibility, the alternate screen, UTF-8 text. A blank that a scroll
// or an erase makes has the current background with `bce` (as xterm makes
// it), else the default colours; it never carries the foreground, bold,
// blink, reverse or underline. A character written past the right edge, or an
// address outside the terminal, is recorded as a fault: the back end must clip.
struct model {
    struct look {
        char32_t ch = U' ';
        int fg = -1, bg = -1;  // ANSI colour digits; -1 the terminal's default
        bool bright = false, blink = false, reverse = false, underline = false;
    };
    int rows, cols;
    bool bce;
    std::vector<std::vector<look>> cells;
    int r = 0, c = 0;
    int top = 0, bottom;  // the scroll region, 0-based
    bool pending_wrap = false;
    look pen;  // the rendition that is on
    bool cursor_visible = true;
    bool alternate = false;
    int bells = 0;
    bool fault = false;
    std::string unknown;

    // parser state
    int state = 0;  // 0 ground, 1 escape, 2 control sequence
    std::string params;
    uint32_t utf8 = 0;
    int utf8_left = 0;

    model(int rows_, int cols_, bool bce_ = true)
        : rows(rows_), cols(cols_), bce(bce_), bottom(rows_ - 1) {
        cells.assign(size_t(rows), std::vector<look>(size_t(cols), blank()));
    }

    look blank() const {
        look b;
        if (bce) b.bg = pen.bg;
        return b;
    }

    std::vector<int> numbers() const {
        std::vector<int> p;
        int n = 0;
        bool any = false;
        for (char ch : params + ";") {
            if (ch == ';') {
                p.push_back(any ? n : 0);
                n = 0;
                any = false;
            } else {
                n = n * 10 + (ch - '0');
                any = true;
            }
        }
        return p;
    }

    void rendition() {
        for (int v : numbers()) {
            if (v == 0) {
                pen = look{};
            } else if (v == 1) {
                pen.bright = true;
            } else if (v == 4) {
                pen.underline = true;
            } else if (v == 5) {
                pen.blink = true;
            } else if (v == 7) {
                pen.reverse = true;
            } else if (v >= 30 && v <= 37) {
                pen.fg = v - 30;
            } else if (v >= 40 && v <= 47) {
                pen.bg = v - 40;
            } else if (v >= 90 && v <= 97) {
                pen.fg = v - 90;
                pen.bright = true;
            } else {
                unknown += "SGR" + std::to_string(v);
            }
        }
    }

    void scroll_up() {
        cells.erase(cells.begin() + top);
        cells.insert(cells.begin() + bottom, std::vector<look>(size_t(cols), blank()));
    }

    void line_feed() {
        if (r == bottom) {
            scroll_up();
        } else if (r + 1 < rows) {
            ++r;
        }
    }

    void control(char final) {
        std::vector<int> p = numbers();
        if (final == 'H') {
            int row = p[0] ? p[0] : 1;
            int col = p.size() > 1 && p[1] ? p[1] : 1;
            if (row > rows || col > cols) fault = true;
            r = std::min(row, rows) - 1;
            c = std::min(col, cols) - 1;
            pending_wrap = false;
        } else if (final == 'J' && params == "2") {
            for (auto& row : cells)
                std::fill(row.begin(), row.end(), blank());
        } else if (final == 'K' && params.empty()) {
            if (pending_wrap) fault = true;  // terminals differ on what this erases
            std::fill(cells[size_t(r)].begin() + c, cells[size_t(r)].end(), blank());
        } else if (final == 'r') {
            int t = p[0] ? p[0] : 1;
            int b = p.size() > 1 && p[1] ? p[1] : rows;
            if (t < b && b <= rows) {
                top = t - 1;
                bottom = b - 1;
            } else {
                fault = true;  // a terminal ignores it
            }
            r = c = 0;
            pending_wrap = false;
        } else if (final == 'm') {
            rendition();
        } else if ((final == 'h' || final == 'l') && params == "?25") {
            cursor_visible = final == 'h';
        } else if ((final == 'h' || final == 'l') && params == "?1049") {
            alternate = final == 'h';
        } else {
            unknown += params + final;
        }
    }

    void put(char32_t ch) {
        if (pending_wrap) fault = true;  // the terminal would wrap to the next line
        look l = pen;
        l.ch = ch;
        cells[size_t(r)][size_t(c)] = l;
        if (c + 1 < cols) {
            ++c;
        } else {
            pending_wrap = true;
        }
    }

    void feed(const std::string& bytes) {
        for (unsigned char b : bytes) {
            if (b == 0x18) {  // CAN cancels a sequence or character in progress
                state = 0;
                utf8_left = 0;
                continue;
            }
            if (utf8_left > 0 && (b & 0xC0) != 0x80) utf8_left = 0;  // a cut-off character
            if (state == 1) {
                state = b == '[' ? 2 : 0;
                params.clear();
            } else if (state == 2) {
                if (b >= 0x40 && b <= 0x7E) {
                    control(char(b));
                    state = 0;
                } else {
                    params += char(b);
                }
            } else if (utf8_left > 0) {
                utf8 = utf8 << 6 | (b & 0x3F);
                if (--utf8_left == 0) put(utf8);
            } else if (b == 0x1B) {
                state = 1;
            } else if (b == '\a') {
                ++bells;
            } else if (b == '\r') {
                c = 0;
                pending_wrap = false;
            } else if (b == '\n') {
                // Where a wrap is pending terminals differ; the back end never relies on it.
                if (pending_wrap) c = -1;
                line_feed();
            } else if (b == '\b') {
                if (pending_wrap || c == 0) fault = true;
                c = std::max(c - 1, 0);
            } else if (b >= 0xE0) {
                utf8 = b & 0x0F;
                utf8_left = 2;
            } else if (b >= 0xC0) {
                utf8 = b & 0x1F;
                utf8_left = 1;
            } else if (b >= 0x20) {
                if (c < 0) fault = true;
                put(b);
            } else {
                unknown += "ctl";
            }
        }
    }
};

// What a cell in a PC attribute must look like on the model. Blanks show only
// their background (with colours) or their reverse and underline (without).
::testing::AssertionResult looks_like(const model::look& got, pc::cell want, bool colour) {
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = ansi[want.attr & 7], bg = ansi[(want.attr >> 4) & 7];
    bool blank = want.ch == ' ' || want.ch == 0;
    bool ok = got.ch == pc::cp437_unicode[want.ch];
    if (colour) {
        ok = ok && got.bg == bg && !got.reverse && !got.underline;
        if (!blank)
            ok = ok && got.fg == fg && got.bright == bool(want.attr & 8) &&
                 got.blink == bool(want.attr & 0x80);
    } else {
        bool reverse = bg != 0, underline = !reverse && fg == 4;
        ok = ok && got.fg == -1 && got.bg == -1 && got.reverse == reverse &&
             got.underline == underline;
        if (!blank)
            ok = ok && got.bright == bool(want.attr & 8) && got.blink == bool(want.attr & 0x80);
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "shows U+" << std::hex << uint32_t(got.ch) << " fg " << std::dec << got.fg << " bg "
           << got.bg << (got.bright ? " bright" : "") << (got.blink ? " blink" : "")
           << (got.reverse ? " reverse" : "") << (got.underline ? " underline" : "")
           << " for character " << int(want.ch) << " attribute " << std::hex << int(want.attr);
}

const char marker[] = "<<end-of-burst>>";

class Terminal : public ::testing::Test {
  protected:
    int master = -1, slave = -1;
    termios original{};
    std::string saved_term;

    void open_pty(int rows, int cols) {
        ASSERT_NO_FATAL_FAILURE(open_pty_pair(master, slave, "ZULCONSOLE", rows, cols));
        fcntl(master, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(tcgetattr(slave, &original), 0);
    }

    void SetUp() override {
        saved_term = pc::env_get("TERM");
        pc::env_set("TERM", "xterm-256color");
        pc::keyboard_clear();
    }

    void TearDown() override {
        pc::terminal_stop();
        pc::env_set("TERM", saved_term);
        close_pty_pair(master, slave, "ZULCONSOLE");
        pc::keyboard_clear();
        pc::screen_reset(pc::screen_default_rows);
    }

    // Everything the back end wrote so far: a marker written behind it on
    // the same terminal shows that all of it has come through.
    std::string output() {
        EXPECT_EQ(write(slave, marker, sizeof marker - 1), ssize_t(sizeof marker - 1));
        std::string got;
        read_through(master, got, marker);
        size_t at = got.find(marker);
        EXPECT_NE(at, std::string::npos) << "the terminal output did not come through";
        if (at != std::string::npos) got.erase(at);
        return got;
    }

    // Each visible cell of the model against the screen.
    static void expect_mirror(const model& m, bool colour = true) {
        int rows = std::min(m.rows, pc::screen_rows());
        int cols = std::min(m.cols, pc::screen_columns);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                ASSERT_TRUE(looks_like(m.cells[size_t(r - 1)][size_t(c - 1)], pc::screen_cell(c, r),
                                       colour))
                    << "column " << c << " row " << r;
            }
        }
        EXPECT_FALSE(m.fault);
    }

    static void draw_sample() {
        pc::screen_set_text_attr(0x1E);
        pc::screen_gotoxy(3, 2);
        pc::screen_write("\xC9\xCD\xCD\xCD\xCD\xBB");
        pc::screen_gotoxy(3, 3);
        pc::screen_write("\xBA\x01\x82\xB0\xDB\xBA");
        pc::screen_gotoxy(3, 4);
        pc::screen_write("\xC8\xCD\xCD\xCD\xCD\xBC");
        pc::screen_set_text_attr(0x8C);
        pc::screen_gotoxy(1, 6);
        pc::screen_write("blinking bright red");
        pc::screen_put_text_at(1, pc::screen_rows(), std::string(80, '#'), 0x70);
        pc::screen_gotoxy(10, 10);
    }
};

TEST_F(Terminal, RawModeWhileActiveAndTheOriginalModeAfter) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    output();

    pc::terminal_stop();
    EXPECT_FALSE(pc::terminal_active());
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
              std::string(reinterpret_cast<char*>(original.c_cc), NCCS));
    std::string last = output();
    EXPECT_NE(last.find("\033[?25h"), std::string::npos);
    EXPECT_NE(last.find("\033[?1049l"), std::string::npos);
}

TEST_F(Terminal, RestoreHookPutsTheModeBack) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    pc::screen_write("text to scroll");
    pc::terminal_refresh();
    pc::screen_window(1, 1, 80, 20);
    pc::screen_gotoxy(1, 20);
    pc::screen_write("scrolled\r\n");
    pc::terminal_refresh();
    ASSERT_NE(output().find("\033[1;20r"), std::string::npos);
    pc::run_restore_hooks();  // what every end of the process runs
    EXPECT_NE(output().find("\033[r"), std::string::npos) << "the scroll region stays small";
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
}

TEST_F(Terminal, MirrorsTheScreenAndThenOnlyItsChanges) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    EXPECT_EQ(pc::screen_rows(), 24);
    model m(24, 80);
    m.feed(output());
    EXPECT_TRUE(m.alternate);
    draw_sample();
    pc::terminal_refresh();
    m.feed(output());
    expect_mirror(m);
    EXPECT_EQ(m.r, 9);  // the cursor where the screen has it
    EXPECT_EQ(m.c, 9);
    EXPECT_TRUE(m.cursor_visible);

    pc::terminal_refresh();
    EXPECT_EQ(output(), "");  // nothing changed, nothing sent

    pc::screen_gotoxy(5, 3);
    pc::screen_set_text_attr(0x4F);
    pc::screen_write("\xFE");
    pc::terminal_refresh();
    std::string diff = output();
    EXPECT_LT(diff.size(), 40u) << "a one-cell change redrew too much";
    m.feed(diff);
    expect_mirror(m);
    EXPECT_TRUE(m.unknown.empty()) << m.unknown;
}

TEST_F(Terminal, EightColourTerminalGetsBoldForBright) {
    pc::env_set("TERM", "xterm");
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    model m(24, 80);
    draw_sample();
    pc::terminal_refresh();
    std::string out = output();
    EXPECT_EQ(out.find("\033[0;9"), std::string::npos);
    m.feed(out);
    expect_mirror(m);
}

// A window above two status rows scrolls as the terminal's scroll region:
// each line costs its text and a few bytes, and the status rows stay.
TEST_F(Terminal, ScrollingWindowScrollsTheTerminal) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    model m(24, 80);
    pc::screen_put_text_at(1, 23, "status one", 0x70);
    pc::screen_put_text_at(1, 24, "status two", 0x70);
    pc::screen_window(1, 1, 80, 22);
    for (int i = 0; i < 40; ++i)
        pc::screen_write("line " + std::to_string(i) + "\r\n");
    pc::terminal_refresh();
    m.feed(output());
    expect_mirror(m);
    size_t text = 0, sent = 0;
    for (int i = 0; i < 30; ++i) {
        std::string line = "more text on line " + std::to_string(i);
        pc::screen_write(line + "\r\n");
        pc::terminal_refresh();
        std::string out = output();
        m.feed(out);
        ASSERT_NO_FATAL_FAILURE(expect_mirror(m));
        text += line.size() + 2;
        sent += out.size();
        if (i == 0) {
            EXPECT_NE(out.find("\033[1;22r"), std::string::npos) << "no scroll region";
        }
    }
    EXPECT_LT(sent, text + 30 * 8) << "the scrolled rows were drawn again";
    // Lines typed in one burst go to the terminal as they were written.
    pc::screen_write("one\r\ntwo\r\nthree\r\n");
    pc::terminal_refresh();
    std::string out = output();
    m.feed(out);
    expect_mirror(m);
    EXPECT_EQ(out, "one\r\ntwo\r\nthree\r\n");
    // In more than one colour they are drawn after the terminal scrolled as
    // many lines at once.
    pc::screen_set_text_attr(0x0E);
    pc::screen_write("one\r\n");
    pc::screen_set_text_attr(0x0B);
    pc::screen_write("two\r\nthree\r\n");
    pc::terminal_refresh();
    out = output();
    m.feed(out);
    expect_mirror(m);
    EXPECT_NE(out.find("\n\n\n"), std::string::npos);
    EXPECT_LT(out.size(), 60u);
    EXPECT_TRUE(m.unknown.empty()) << m.unknown;
}

// Plain text typed at the cursor costs its characters; the rendition is sent
// when it changes, and a line that wraps at the window's foot scrolls.
TEST_F(Terminal, TypedTextCostsItsCharacters) {
    open_pty(25, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    model m(25, 80);
    pc::screen_window(1, 1, 80, 23);
    pc::screen_gotoxy(1, 23);
    pc::screen_set_text_attr(0x0A);
    pc::screen_write("x");
    pc::terminal_refresh();
    m.feed(output());
    size_t sent = 0;
    std::string keys;
    for (int i = 0; i < 400; ++i)
        keys += char('a' + i % 26);
    for (char key : keys) {
        pc::screen_put_char(uint8_t(key));
        pc::terminal_refresh();
        std::string out = output();
        sent += out.size();
        m.feed(out);
    }
    expect_mirror(m);
    EXPECT_LE(sent, keys.size() + 5 * 3 + 10) << "more than the keys and the wraps";

    std::string mixed;
    pc::screen_gotoxy(1, 1);
    pc::screen_set_text_attr(0x1E);
    pc::screen_write("same colour");
    pc::screen_set_text_attr(0x4F);
    pc::screen_write("another");
    pc::terminal_refresh();
    mixed = output();
    m.feed(mixed);
    expect_mirror(m);
    size_t renditions = 0;
    for (size_t at = mixed.find("\033["); at != std::string::npos;
         at = mixed.find("\033[", at + 1)) {
        size_t end = mixed.find_first_not_of("0123456789;", at + 2);
        renditions += end != std::string::npos && mixed[end] == 'm';
    }
    EXPECT_EQ(renditions, 2u) << ::testing::PrintToString(mixed);
}

// Random screen work (scrolling windows over status rows, narrow windows,
// colours, clears, wraps, text placed directly, a hidden cursor), refreshed at
// random moments: after every refresh the terminal shows the screen cell for
// cell and colour for colour, its cursor where the screen's is.
struct random_case {
    const char* term;
    int rows, cols;
    bool colour, bce;
    // Replay it all in pyte too, which blanks in the default colours as this terminal does.
    bool pyte;
    int then_rows = 0, then_cols = 0;  // the size the terminal takes halfway, if any
};

void PrintTo(const random_case& c, std::ostream* os) {
    *os << c.term << " " << c.rows << "x" << c.cols;
    if (c.then_rows > 0) *os << " then " << c.then_rows << "x" << c.then_cols;
}

// What pyte shows after `bytes` on a rows x cols screen, and its cursor (row,
// column, visible) as the last entry; empty when python3 with pyte is not there.
std::vector<model::look> pyte_shows(const std::string& bytes, int rows, int cols) {
    static const char script[] = R"(
import sys, pyte
rows, cols = int(sys.argv[2]), int(sys.argv[3])
screen = pyte.Screen(cols, rows)
pyte.ByteStream(screen).feed(open(sys.argv[1], "rb").read())
names = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
for y in range(rows):
    for x in range(cols):
        c = screen.buffer[y][x]
        print(ord(c.data[0]) if c.data else 32, names.index(c.fg) if c.fg in names else -1,
              names.index(c.bg) if c.bg in names else -1, int(c.bold), int(c.reverse),
              int(c.underscore))
print(screen.cursor.y + 1, screen.cursor.x + 1, int(not screen.cursor.hidden), 0, 0, 0)
)";
    std::vector<model::look> got;
    // Names of this process's own: test programs run side by side.
    std::string stem = ::testing::TempDir() + "pyte" + std::to_string(getpid());
    std::string out_path = stem + ".bytes", script_path = stem + ".py";
    FILE* f = fopen(out_path.c_str(), "wb");
    FILE* g = fopen(script_path.c_str(), "w");
    if (f == nullptr || g == nullptr) return got;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fputs(script, g);
    fclose(f);
    fclose(g);
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string command = std::string(python) + " " + script_path + " " + out_path + " " +
                          std::to_string(rows) + " " + std::to_string(cols) + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return got;
    long ch, fg, bg, bold, reverse, underline;
    while (fscanf(p, "%ld %ld %ld %ld %ld %ld", &ch, &fg, &bg, &bold, &reverse, &underline) == 6) {
        model::look l;
        l.ch = char32_t(ch);
        l.fg = int(fg), l.bg = int(bg);
        l.bright = bold, l.reverse = reverse, l.underline = underline;
        got.push_back(l);
    }
    if (pclose(p) != 0 || got.size() != size_t(rows * cols + 1)) got.clear();
    unlink(out_path.c_str());
    unlink(script_path.c_str());
    return got;
}

// Typing, as the chat writes it: words, a glyph now and then, line ends.
void typing_operation(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string text;
    for (int n = pick(1, 160); n > 0; --n) {
        int k = pick(0, 40);
        text += k == 0   ? "\r\n"
                : k < 6  ? " "
                : k == 6 ? "\x01"
                         : std::string(1, char(pick(33, 126)));
    }
    pc::screen_write(text);
}

void random_operation(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int rows = pc::screen_rows();
    switch (pick(0, 11)) {
        case 0: {  // a full-width window above the status rows, or the whole screen
            int top = pick(1, 3) == 1 ? pick(1, rows / 2) : 1;
            int bottom = pick(0, 1) ? rows - 2 : rows;
            pc::screen_window(1, top, 80, std::max(top, bottom));
            pc::screen_gotoxy(1, pc::screen_window_bottom() - top + 1);
            break;
        }
        case 1:
            pc::screen_window(pick(1, 30), pick(1, 5), pick(40, 80), pick(6, rows));
            break;
        case 2:
            pc::screen_set_text_attr(uint8_t(pick(0, 255)));
            break;
        case 3:
            pc::screen_clreol();
            break;
        case 4:
            if (pick(0, 4) == 0) pc::screen_clrscr();
            break;
        case 5:
            pc::screen_put_text_at(pick(1, 80), pick(1, rows),
                                   std::string(size_t(pick(1, 20)), 'S'), uint8_t(pick(0, 255)));
            break;
        case 6:
            pc::screen_gotoxy(pick(1, 80), pick(1, rows));
            break;
        case 7:
            pc::screen_set_cursor(pick(0, 1) ? 100 : pick(1, 80), pick(1, rows));
            break;
        default: {  // text and line ends, as the console writes them
            std::string text;
            for (int n = pick(1, 120); n > 0; --n) {
                int k = pick(0, 30);
                text += k == 0   ? '\n'
                        : k == 1 ? '\r'
                        : k == 2 ? '\b'
                        : k < 6  ? ' '
                                 : char(pick(1, 255));
                if (text.back() == '\a') text.back() = 'a';
            }
            if (pick(0, 1)) text += "\r\n";
            pc::screen_write(text);
            break;
        }
    }
}

class TerminalRandom : public Terminal, public ::testing::WithParamInterface<random_case> {};

TEST_P(TerminalRandom, ShowsTheScreenAfterEveryRefresh) {
    const random_case& p = GetParam();
    pc::env_set("TERM", p.term);
    open_pty(p.rows, p.cols);
    ASSERT_TRUE(pc::terminal_start(false));
    if (p.colour == pc::screen_monochrome()) GTEST_SKIP() << "no terminal description library";
    model m(p.rows, p.cols, p.bce);
    std::mt19937 rng(20261224);
    std::string all;
    for (int refresh = 0; refresh < 400; ++refresh) {
        if (refresh == 200 && p.then_rows > 0) {
            winsize ws{};
            ws.ws_row = uint16_t(p.then_rows);
            ws.ws_col = uint16_t(p.then_cols);
            ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
            raise(SIGWINCH);  // the pty is not our controlling terminal
            m = model(p.then_rows, p.then_cols, p.bce);
        }
        // Half the refreshes come after typing alone.
        if (rng() % 2)
            typing_operation(rng);
        else
            for (int n = std::uniform_int_distribution<int>(1, 6)(rng); n > 0; --n)
                random_operation(rng);
        pc::terminal_refresh();
        std::string out = output();
        all += out;
        m.feed(out);
        ASSERT_NO_FATAL_FAILURE(expect_mirror(m, p.colour)) << "after refresh " << refresh;
        int row = pc::screen_cursor_row(), col = pc::screen_cursor_col();
        bool visible = !pc::screen_cursor_hidden() && row <= m.rows && col <= m.cols;
        ASSERT_EQ(m.cursor_visible, visible) << "after refresh " << refresh;
        if (visible) {
            ASSERT_EQ(m.r + 1, row) << "after refresh " << refresh;
            ASSERT_EQ(m.c + 1, col) << "after refresh " << refresh;
        }
    }
    EXPECT_TRUE(m.unknown.empty()) << m.unknown;
    if (!p.pyte) return;

    std::vector<model::look> shows = pyte_shows(all, p.rows, p.cols);
    if (shows.empty()) GTEST_SKIP() << "no python3 with pyte";
    int rows = std::min(p.rows, pc::screen_rows()), cols = std::min(p.cols, pc::screen_columns);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            pc::cell want = pc::screen_cell(c, r);
            model::look got = shows[size_t((r - 1) * p.cols + c - 1)];
            got.blink = want.attr & 0x80;  // pyte keeps no blink
            ASSERT_TRUE(looks_like(got, want, p.colour)) << "pyte: column " << c << " row " << r;
        }
    }
    const model::look& cursor = shows.back();
    if (m.cursor_visible) {
        EXPECT_EQ(int(cursor.ch), m.r + 1);
        EXPECT_EQ(cursor.fg, m.c + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalRandom,
    ::testing::Values(random_case{"xterm-256color", 25, 80, true, true, false},
                      random_case{"xterm", 24, 80, true, true, false},
                      random_case{"xterm-16color", 25, 80, true, false, true},
                      random_case{"vt100", 25, 80, false, false, true},
                      random_case{"xterm-256color", 30, 100, true, true, false},
                      random_case{"xterm-256color", 20, 50, true, true, false},
                      random_case{"xterm-256color", 25, 80, true, true, false, 14, 60},
                      random_case{"xterm-256color", 20, 50, true, true, false, 30, 100}));

TEST_F(Terminal, StalledTerminalDoesNotHoldTheDoorAndIsRedrawnAfter) {
    open_pty(100, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    // Far more than a pseudo-terminal buffers: a glyph and a colour change in every cell.
    for (int r = 1; r <= 100; ++r) {
        for (int c = 1; c <= 80; ++c) {
            pc::screen_put_text_at(c, r, (r + c) % 2 ? "\xC9" : "\xB1",
                                   uint8_t((r + c) % 2 ? 0x1E : 0x4A));
        }
    }
    pc::terminal_refresh();  // nobody reads: the write gives up instead of waiting for ever

    std::string got;
    std::thread reader([&] { read_through(master, got, marker); });
    pc::screen_put_text_at(1, 1, "after", 0x07);
    pc::terminal_refresh();  // everything again, since part of the last burst was lost
    EXPECT_EQ(write(slave, marker, sizeof marker - 1), ssize_t(sizeof marker - 1));
    reader.join();
    size_t at = got.find(marker);
    ASSERT_NE(at, std::string::npos);
    got.erase(at);
    EXPECT_NE(got.find("\x18\033[0m\033[2J", 100), std::string::npos)
        << "no full redraw after the stall";
    model m(100, 80);
    m.feed(got);
    expect_mirror(m);
}

TEST_F(Terminal, NarrowTerminalIsClipped) {
    open_pty(10, 40);
    ASSERT_TRUE(pc::terminal_start(false));
    EXPECT_EQ(pc::screen_rows(), 10);
    model m(10, 40);
    pc::screen_write(std::string(200, 'x'));  // runs past column 40 on three rows
    pc::screen_gotoxy(60, 5);                 // a cursor the terminal cannot show
    pc::terminal_refresh();
    m.feed(output());
    expect_mirror(m);
    EXPECT_FALSE(m.cursor_visible);
    pc::screen_gotoxy(2, 2);
    pc::terminal_refresh();
    m.feed(output());
    EXPECT_TRUE(m.cursor_visible);
}

TEST_F(Terminal, ResizeRedrawsForTheNewSize) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    draw_sample();
    pc::terminal_refresh();
    output();
    winsize ws{};
    ws.ws_row = 12;
    ws.ws_col = 30;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);  // the pty is not our controlling terminal, so send it ourselves
    pc::terminal_refresh();
    model m(12, 30);
    m.feed(output());
    EXPECT_EQ(pc::screen_rows(), 24);  // the screen keeps its rows; the terminal clips
    expect_mirror(m);
}

TEST_F(Terminal, RowsFromTheTerminalWithinBounds) {
    open_pty(0, 0);  // a terminal that does not tell its size
    ASSERT_TRUE(pc::terminal_start(false));
    EXPECT_EQ(pc::screen_rows(), 25);
    pc::terminal_stop();
    close(master);
    close(slave);
    open_pty(300, 120);
    ASSERT_TRUE(pc::terminal_start(false));
    EXPECT_EQ(pc::screen_rows(), pc::screen_max_rows);
}

TEST_F(Terminal, BellsReachTheTerminal) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    output();
    pc::screen_write("\a");
    pc::terminal_refresh();
    model m(24, 80);
    m.feed(output());
    EXPECT_EQ(m.bells, 1);
}

TEST_F(Terminal, KeysFromTheTerminal) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    ASSERT_TRUE(pc::keyboard_attached());
    const char keys[] = "\033OP\033[1;2R\033xq\r";
    ASSERT_EQ(write(master, keys, sizeof keys - 1), ssize_t(sizeof keys - 1));
    std::vector<int> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        if (pc::key_pressed()) {
            got.push_back(pc::read_key());
        } else {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    EXPECT_EQ(got, (std::vector<int>{0, 0x3B, 0, 0x56, 0, 0x2D, 'q', 13}));
}

TEST_F(Terminal, HangUpLeavesTheConsoleHeadless) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    close(master);
    master = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pc::keyboard_attached() && std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(pc::key_pressed());
    }
    EXPECT_FALSE(pc::keyboard_attached());
    EXPECT_EQ(pc::read_key(), 255);  // no keyboard: no wait
    pc::screen_write("still here");
    pc::terminal_refresh();
    EXPECT_FALSE(pc::terminal_active());
    EXPECT_EQ(pc::screen_row_text(1), "still here");
}

// The shell gets the whole screen as scroll region, though the door's window
// scrolled in a smaller one.
TEST_F(Terminal, SuspendGivesTheOriginalModeAndResumeRedraws) {
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    model before(24, 80);
    draw_sample();
    pc::terminal_refresh();
    pc::screen_window(1, 1, 80, 22);
    pc::screen_gotoxy(1, 22);
    pc::screen_write("scrolled\r\n");
    pc::terminal_refresh();
    before.feed(output());
    ASSERT_EQ(before.bottom, 21);
    pc::terminal_suspend();
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag, original.c_lflag);
    EXPECT_FALSE(pc::keyboard_attached());
    before.feed(output());
    EXPECT_EQ(before.top, 0);
    EXPECT_EQ(before.bottom, 23);
    EXPECT_TRUE(before.cursor_visible);
    const char shell_text[] = "\033[2Jsomething the shell wrote";
    ASSERT_EQ(write(slave, shell_text, sizeof shell_text - 1), ssize_t(sizeof shell_text - 1));
    pc::terminal_refresh();  // nothing is drawn while suspended
    EXPECT_EQ(output(), shell_text);

    pc::terminal_resume();
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    EXPECT_TRUE(pc::keyboard_attached());
    model m(24, 80);
    m.feed(
        "\033[?1049h"
        "\033[2Jsomething the shell wrote");
    m.feed(output());
    expect_mirror(m);
}

TEST_F(Terminal, MonochromeTerminal) {
    pc::env_set("TERM", "vt100");
    open_pty(24, 80);
    ASSERT_TRUE(pc::terminal_start(false));
    if (!pc::screen_monochrome()) GTEST_SKIP() << "no terminal description library";
    output();
    pc::screen_put_text_at(1, 1, "rev", 0x70);
    pc::terminal_refresh();
    std::string out = output();
    EXPECT_NE(out.find("\033[0;7m"), std::string::npos);
    EXPECT_EQ(out.find("\033[0;3"), std::string::npos);
}

TEST_F(Terminal, WithoutATerminalTheConsoleIsHeadless) {
    EXPECT_FALSE(pc::terminal_start(false));  // no ZULCONSOLE, standard I/O not allowed
    pc::env_set("ZULCONSOLE", "/dev/null");   // not a terminal
    EXPECT_FALSE(pc::terminal_start(true));
    pc::env_set("ZULCONSOLE", "/nonexistent/tty");
    EXPECT_FALSE(pc::terminal_start(true));
    EXPECT_FALSE(pc::terminal_active());
    EXPECT_FALSE(pc::keyboard_attached());
    pc::screen_write("headless");
    pc::terminal_refresh();
    EXPECT_EQ(pc::screen_row_text(1), "headless");
}

}  // namespace
