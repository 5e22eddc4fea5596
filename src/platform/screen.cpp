// The PC text screen in memory: cells, window, cursor and current attribute,
// with the console library's text-mode writing rules. It knows nothing of
// terminals; the terminal back end reads the cells and mirrors them.
#include "platform/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/charset.h"

namespace pc {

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
    // A row of blanks in the attribute last asked for, copied: every scroll blanks one.
    static cell blanks[screen_columns];
    static int blanks_attr = -1;
    if (blanks_attr != attr) {
        std::fill_n(blanks, screen_columns, cell{' ', attr});
        blanks_attr = attr;
    }
    if (to_col >= from_col)
        std::memcpy(row_at(row) + from_col - 1, blanks,
                    size_t(to_col - from_col + 1) * sizeof(cell));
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
        // The window's rows as a set, made again only when the window moved.
        static screen_row_set window;
        static int window_top = 0, window_bottom = 0;
        if (window_top != win_top || window_bottom != win_bottom) {
            window.set();
            window >>= size_t(screen_max_rows - (win_bottom - win_top + 1));
            window <<= size_t(win_top - 1);
            window_top = win_top;
            window_bottom = win_bottom;
        }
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
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
        // The first character is no control: the run has it at least. Bytes
        // from 20h up never act, and below it only four do.
        size_t n = 1;
        for (;;) {
            n += byte_run_within<0x20, 0xFF>(bytes + n, limit - n);
            if (n == limit || is_control(bytes[n])) break;
            ++n;
        }
        for (size_t k = 0; k < n; ++k)
            to[k] = cell{bytes[k], attr};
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
