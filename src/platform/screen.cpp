// The PC text screen in memory: cells, window, cursor and current attribute,
// with the console library's text-mode writing rules. It knows nothing of
// terminals; the terminal back end reads the cells and mirrors them.
#include "platform/screen.h"

#include <algorithm>
#include <cstring>

namespace pc {

const char32_t cp437_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

namespace {

int rows = screen_default_rows;
// The cells, a row of storage for each row of the screen: storage_order says which
// one holds each, so that a window as wide as the screen scrolls by moving the
// order, not the cells.
cell cell_rows[screen_max_rows][screen_columns];
row_order storage_order;

cell* row_at(int row) {
    return cell_rows[storage_order(row)];
}

// The window, absolute and inclusive; always inside the screen.
int win_left = 1, win_top = 1, win_right = screen_columns, win_bottom = screen_default_rows;
// The cursor, absolute; always on the screen, even when outside the window.
int cur_col = 1, cur_row = 1;
bool cursor_hidden = false;
uint8_t text_attr = screen_default_attr;
bool monochrome = false;
uint32_t changes = 0;
int bells = 0;
screen_scroll_list scrolls{};
screen_row_set changed_rows;

// The typing since the last take; not whole until the first take.
constexpr size_t typing_room = 1024;
struct typing_log {
    bool whole = false;
    int col = 0, row = 0, top = 0, bottom = 0;
    uint8_t attr = 0;
    int scrolls = 0;
    size_t n = 0;
    char bytes[typing_room];
} typing;

void end_typing() {
    typing.whole = false;
}

// Adds bytes written at the cursor to the typing, or ends it where the
// window, the cursor or the attribute is not as typing needs.
void log_typing(const char* bytes, size_t n) {
    if (!typing.whole) return;
    if (typing.n == 0) {
        if (win_left != 1 || win_right != screen_columns || cur_row < win_top ||
            cur_row > win_bottom)
            return end_typing();
        typing.col = cur_col;
        typing.row = cur_row;
        typing.top = win_top;
        typing.bottom = win_bottom;
        typing.attr = text_attr;
    } else if (text_attr != typing.attr) {
        return end_typing();
    }
    if (n > typing_room - typing.n) return end_typing();
    std::memcpy(typing.bytes + typing.n, bytes, n);
    typing.n += n;
}

// A line feed: typing only from the window's first column, so that a
// terminal's own line feed, which keeps the column, ends where this one does.
void log_line_feed() {
    if (cur_col != win_left) return end_typing();
    log_typing("\n", 1);
    if (cur_row == win_bottom) ++typing.scrolls;
}

void blank(int row, int from_col, int to_col, uint8_t attr) {
    if (to_col >= from_col)
        std::fill_n(row_at(row) + from_col - 1, to_col - from_col + 1, cell{' ', attr});
    changed_rows.set(size_t(row - 1));
}

// Keeps a scroll of a window as wide as the screen for the terminal back end;
// false when it is not kept (a narrower window, or no room left).
bool note_scroll() {
    if (win_left != 1 || win_right != screen_columns) return false;
    if (scrolls.n > 0) {
        screen_scroll& last = scrolls.list[scrolls.n - 1];
        if (last.top == win_top && last.bottom == win_bottom) {
            last.count = std::min(last.count + 1, win_bottom - win_top + 1);
            last.attr = text_attr;
            return true;
        }
    }
    if (scrolls.n == screen_scroll_max) return false;
    scrolls.list[scrolls.n++] = {win_top, win_bottom, 1, text_attr};
    return true;
}

// Scrolls the window up one line; the new bottom line is blank in the current attribute.
// Where the terminal back end is told of the scroll, the marks of the rows written
// move up with them; else every row of the window is marked.
void scroll_window() {
    if (win_left == 1 && win_right == screen_columns) {
        // Rows win_top + 1 to win_bottom up one row; the top one's storage comes in at the bottom.
        storage_order.scroll(win_top, win_bottom, 1);
    } else {
        for (int r = win_top; r < win_bottom; ++r)
            std::copy(row_at(r + 1) + win_left - 1, row_at(r + 1) + win_right,
                      row_at(r) + win_left - 1);
    }
    if (note_scroll()) {
        screen_row_set window;
        window.set();
        window >>= size_t(screen_max_rows - (win_bottom - win_top + 1));
        window <<= size_t(win_top - 1);
        changed_rows = (changed_rows & ~window) | ((changed_rows >> 1) & window);
    } else {
        for (int r = win_top; r < win_bottom; ++r)
            changed_rows.set(size_t(r - 1));
    }
    blank(win_bottom, win_left, win_right, text_attr);
}

// A cursor below the window's last row stays where it is while the window
// scrolls, as the library's write routine does.
void line_feed() {
    if (cur_row + 1 > win_bottom) {
        scroll_window();
    } else {
        ++cur_row;
    }
}

}  // namespace

void screen_reset(int new_rows) {
    rows = std::clamp(new_rows, screen_min_rows, screen_max_rows);
    storage_order.reset();
    for (int r = 1; r <= screen_max_rows; ++r)
        blank(r, 1, screen_columns, screen_default_attr);
    win_left = 1;
    win_top = 1;
    win_right = screen_columns;
    win_bottom = rows;
    cur_col = 1;
    cur_row = 1;
    cursor_hidden = false;
    text_attr = screen_default_attr;
    bells = 0;
    scrolls.n = 0;
    end_typing();
    ++changes;
}

int screen_rows() {
    return rows;
}

void screen_window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || x1 > x2 || x2 > screen_columns || y1 < 1 || y1 > y2 || y2 > rows) return;
    win_left = x1;
    win_top = y1;
    win_right = x2;
    win_bottom = y2;
    cur_col = x1;
    cur_row = y1;
    cursor_hidden = false;
    end_typing();
    ++changes;
}

int screen_window_left() {
    return win_left;
}
int screen_window_top() {
    return win_top;
}
int screen_window_right() {
    return win_right;
}
int screen_window_bottom() {
    return win_bottom;
}

void screen_gotoxy(int x, int y) {
    if (x < 1 || y < 1 || x > win_right - win_left + 1 || y > win_bottom - win_top + 1) return;
    cur_col = win_left + x - 1;
    cur_row = win_top + y - 1;
    cursor_hidden = false;
    end_typing();
    ++changes;
}

int screen_wherex() {
    return cur_col - win_left + 1;
}
int screen_wherey() {
    return cur_row - win_top + 1;
}

void screen_set_cursor(int col, int row) {
    if (col < 1 || col > screen_columns || row < 1 || row > rows) {
        cursor_hidden = true;
    } else {
        cur_col = col;
        cur_row = row;
        cursor_hidden = false;
    }
    end_typing();
    ++changes;
}

int screen_cursor_col() {
    return cur_col;
}
int screen_cursor_row() {
    return cur_row;
}
bool screen_cursor_hidden() {
    return cursor_hidden;
}

uint8_t screen_text_attr() {
    return text_attr;
}
void screen_set_text_attr(uint8_t attr) {
    text_attr = attr;
}

void screen_textcolor(uint8_t colour) {
    if (colour & 0xF0) colour = uint8_t((colour & 0x0F) | 0x80);
    text_attr = uint8_t((text_attr & 0x70) | colour);
}

void screen_textbackground(uint8_t colour) {
    text_attr = uint8_t((text_attr & 0x8F) | ((colour & 0x07) << 4));
}

void screen_put_char(uint8_t ch) {
    switch (ch) {
        case '\a':
            if (bells < 1000) ++bells;
            break;
        case '\b':
            if (cur_col > win_left) --cur_col;
            end_typing();
            break;
        case '\n':
            log_line_feed();
            line_feed();
            break;
        case '\r':
            log_typing("\r", 1);
            cur_col = win_left;
            break;
        default:
            if (cur_col < win_right)
                log_typing(reinterpret_cast<const char*>(&ch), 1);
            else
                end_typing();
            row_at(cur_row)[cur_col - 1] = cell{ch, text_attr};
            changed_rows.set(size_t(cur_row - 1));
            if (++cur_col > win_right) {
                cur_col = win_left;
                line_feed();
            }
            break;
    }
    cursor_hidden = false;
    ++changes;
}

namespace {

// BEL, BS, LF and CR: the characters that act instead of being shown.
bool is_control(uint8_t ch) {
    constexpr uint32_t acting = 1u << '\a' | 1u << '\b' | 1u << '\n' | 1u << '\r';
    return ch <= '\r' && ((acting >> ch) & 1u) != 0;
}

}  // namespace

void screen_write(std::string_view text) {
    while (!text.empty()) {
        const uint8_t ch = uint8_t(text.front());
        if (is_control(ch)) {
            screen_put_char(ch);
            text.remove_prefix(1);
            continue;
        }
        // A run of characters that are drawn, up to the window's right edge (a
        // cursor right of the window writes one and wraps).
        cell* row = row_at(cur_row);
        const size_t room = cur_col <= win_right ? size_t(win_right - cur_col + 1) : 1;
        const size_t limit = std::min(text.size(), room);
        const uint8_t attr = text_attr;
        cell* to = row + cur_col - 1;
        size_t n = 0;  // the first character is no control: the run has it at least
        do {
            to[n] = cell{uint8_t(text[n]), attr};
            ++n;
        } while (n < limit && !is_control(uint8_t(text[n])));
        changed_rows.set(size_t(cur_row - 1));
        if (cur_col + int(n) <= win_right)
            log_typing(text.data(), n);
        else
            end_typing();
        text.remove_prefix(n);
        cur_col += int(n);
        if (cur_col > win_right) {
            cur_col = win_left;
            line_feed();
        }
        cursor_hidden = false;
        ++changes;
    }
}

void screen_clrscr() {
    for (int r = win_top; r <= win_bottom; ++r)
        blank(r, win_left, win_right, text_attr);
    cur_col = win_left;
    cur_row = win_top;
    cursor_hidden = false;
    end_typing();
    ++changes;
}

void screen_clreol() {
    if (cur_col <= win_right) blank(cur_row, cur_col, win_right, text_attr);
    end_typing();
    ++changes;
}

bool screen_monochrome() {
    return monochrome;
}
void screen_set_monochrome(bool on) {
    monochrome = on;
}

cell screen_cell(int col, int row) {
    if (col < 1 || col > screen_columns || row < 1 || row > rows) {
        return cell{' ', screen_default_attr};
    }
    return row_at(row)[col - 1];
}

const cell* screen_row_cells(int row) {
    return row_at(row);
}

void screen_put_text_at(int col, int row, std::string_view text, uint8_t attr) {
    if (col < 1 || col > screen_columns || row < 1 || row > rows) return;
    for (char c : text) {
        if (col > screen_columns) break;
        row_at(row)[col - 1] = cell{uint8_t(c), attr};
        ++col;
    }
    changed_rows.set(size_t(row - 1));
    end_typing();
    ++changes;
}

std::string screen_row_text(int row) {
    std::string text;
    if (row < 1 || row > rows) return text;
    for (int c = 0; c < screen_columns; ++c)
        text += char(row_at(row)[c].ch);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

uint32_t screen_changes() {
    return changes;
}

screen_row_set screen_take_changed_rows() {
    const screen_row_set taken = changed_rows;
    changed_rows.reset();
    return taken;
}

screen_scroll_list screen_take_scrolls() {
    screen_scroll_list taken = scrolls;
    scrolls.n = 0;
    return taken;
}

screen_typing screen_take_typing() {
    const screen_typing taken{
        typing.whole,  typing.col,  typing.row,     typing.top,
        typing.bottom, typing.attr, typing.scrolls, std::string_view(typing.bytes, typing.n)};
    typing.whole = true;
    typing.n = 0;
    typing.scrolls = 0;
    return taken;
}

int screen_take_bells() {
    int n = bells;
    bells = 0;
    return n;
}

uint8_t cp437_from_unicode(char32_t ch) {
    if (ch < 0x80) return 0;
    for (int i = 0x80; i < 256; ++i) {
        if (cp437_unicode[i] == ch) return uint8_t(i);
    }
    return 0;
}

}  // namespace pc

namespace pc {
namespace {
// The screen is blank in attribute 07h before anyone resets it.
const bool screen_ready = [] {
    screen_reset(screen_default_rows);
    return true;
}();
}  // namespace
}  // namespace pc
