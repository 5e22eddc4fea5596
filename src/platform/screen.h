// The PC text screen: 80 columns by screen_rows() cells of (character,
// attribute) in memory, a window, a cursor and the current attribute, with
// the console library's text-mode rules. This screen is the truth about the
// local console; the terminal back end only mirrors it, and tests read it.
//
// Coordinates are 1-based. The window procedures and the cursor procedures
// named after the library (gotoxy, wherex, ...) work relative to the window;
// the cell procedures and screen_set_cursor work on absolute positions.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

constexpr int screen_columns = 80;
constexpr int screen_default_rows = 25;
constexpr int screen_min_rows = 3;
constexpr int screen_max_rows = 100;
constexpr uint8_t screen_default_attr = 0x07;

// Which row of storage holds each row of a screen (1-based rows), so that
// rows move by moving the order, not the rows.
struct row_order {
    uint8_t at[screen_max_rows];
    row_order() { reset(); }
    // Row r in storage row r - 1.
    void reset() {
        for (int i = 0; i < screen_max_rows; ++i)
            at[i] = uint8_t(i);
    }
    // Rows top..bottom up n (at most their number): the storage of the n
    // that leave at the top comes in at the bottom.
    void scroll(int top, int bottom, int n) {
        if (n == 1) {  // a line feed's scroll, the usual one
            const uint8_t leaving = at[top - 1];
            std::memmove(at + top - 1, at + top, size_t(bottom - top));
            at[bottom - 1] = leaving;
            return;
        }
        uint8_t leaving[screen_max_rows];
        const size_t kept = size_t(bottom - top + 1 - n);
        std::memcpy(leaving, at + top - 1, size_t(n));
        std::memmove(at + top - 1, at + top - 1 + n, kept);
        std::memcpy(at + top - 1 + kept, leaving, size_t(n));
    }
    int operator()(int row) const { return at[row - 1]; }
};

// One character cell: a code page 437 character and a PC attribute byte
// (bits 0-3 foreground with bit 3 intensity, bits 4-6 background, bit 7 blink).
struct cell {
    uint8_t ch;
    uint8_t attr;
    bool operator==(const cell&) const = default;
};

// Blanks the whole screen with `rows` rows (kept within screen_min_rows and
// screen_max_rows) in attribute 07h; full window, cursor home, attribute 07h.
void screen_reset(int rows);
// Number of rows of the screen.
int screen_rows();

// Sets the window to absolute columns x1..x2 and rows y1..y2 and homes the
// cursor in it; a window that does not fit the screen is ignored.
void screen_window(int x1, int y1, int x2, int y2);
// The current window's edges, absolute.
int screen_window_left();
int screen_window_top();
int screen_window_right();
int screen_window_bottom();

// Moves the cursor to column x, row y of the window; outside it nothing moves.
void screen_gotoxy(int x, int y);
// Cursor column and row relative to the window (outside it after
// screen_set_cursor put the cursor there: then below 1 or past its size).
int screen_wherex();
int screen_wherey();
// Places the cursor at an absolute position, as the BIOS set-cursor service
// does; a position off the screen hides the cursor until it next moves.
void screen_set_cursor(int col, int row);
// Absolute cursor position and whether it is hidden.
int screen_cursor_col();
int screen_cursor_row();
bool screen_cursor_hidden();

// The current attribute, used by writes, clears and scrolling.
uint8_t screen_text_attr();
void screen_set_text_attr(uint8_t attr);
// Set-foreground: a value with any of bits 4-7 becomes (value AND 0Fh) OR 80h
// (so 128 gives blink); the background bits of the attribute stay.
void screen_textcolor(uint8_t colour);
// Set-background: only the low three bits count; foreground and blink stay.
void screen_textbackground(uint8_t colour);

// Writes one character in text mode: BEL rings, BS steps left inside the
// window, LF moves down (scrolling the window on its last row), CR returns to
// the window's left edge, every other byte is shown, wrapping at the right edge.
void screen_put_char(uint8_t ch);
void screen_write(std::string_view text);
// Blanks the window with the current attribute and homes the cursor.
void screen_clrscr();
// Blanks from the cursor to the window's right edge with the current attribute.
void screen_clreol();

// The monochrome flag (the PC's video mode 7); the terminal back end sets it
// for a terminal without colours.
bool screen_monochrome();
void screen_set_monochrome(bool on);

// The cell at an absolute position; off the screen a blank in attribute 07h.
cell screen_cell(int col, int row);
// The 80 cells of an absolute row, which must be on the screen.
const cell* screen_row_cells(int row);
// Writes text with `attr` at an absolute position, every byte shown as its
// glyph, cut at column 80; the cursor does not move. Off the screen: nothing.
void screen_put_text_at(int col, int row, std::string_view text, uint8_t attr);
// The characters of an absolute row without trailing blanks (for tests).
std::string screen_row_text(int row);

// Counts every change of cells, cursor or window, so the terminal back end
// can tell that nothing happened since it last drew.
uint32_t screen_changes();
// The rows whose cells were written since the last take (bit row - 1), so
// that the terminal back end compares only those. A scroll that
// screen_take_scrolls reports moves the marks up with their rows and marks the
// row it blanks; any other scroll marks every row of its window.
using screen_row_set = std::bitset<screen_max_rows>;
screen_row_set screen_take_changed_rows();

// Rows top..bottom of a window as wide as the screen moved up `count` lines
// (at most their number); the rows that came in at the bottom were blanked in
// `attr`, the attribute of the last of these scrolls.
struct screen_scroll {
    int top;
    int bottom;
    int count;
    uint8_t attr;
};
constexpr int screen_scroll_max = 8;
// The scrolls since the last take, oldest first, so that the terminal can move
// its rows the same way instead of drawing them again. A run of scrolls of the
// same rows is one entry; scrolls past the last entry's room are not kept, and
// a narrower window's scrolls never are: they are only changed cells.
struct screen_scroll_list {
    int n;
    screen_scroll list[screen_scroll_max];
};
screen_scroll_list screen_take_scrolls();
// Bells rung since the last call (the terminal sounds them).
int screen_take_bells();

// What was written since the last take, when it was plain typing: characters
// none of which went into the window's last column, CRs, and line feeds from
// its first, all in one attribute, on a window as wide as the screen with the
// cursor in it, and nothing else changed. A terminal whose cursor stands
// where the typing began can be given the same bytes. `bytes` holds until the
// screen next changes.
struct screen_typing {
    bool whole;       // all that changed since the last take is in `bytes`
    int col, row;     // the cursor where the first byte went
    int top, bottom;  // the window's rows
    uint8_t attr;     // the attribute of them all
    int scrolls;      // line feeds on the window's last row
    std::string_view bytes;
};
screen_typing screen_take_typing();

}  // namespace pc
