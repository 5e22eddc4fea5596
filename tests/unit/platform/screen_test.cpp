// The PC text screen: text-mode writing (wrap, scroll inside the window
// only, CR, BS, BEL), clears, positions outside the window, the attribute
// rules of set-foreground and set-background, and direct cell access.
#include "platform/screen.h"
#include <ostream>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// n must not be negative: the cast to size_t would turn -1 into an enormous length.
std::string sp(int n) {
    return std::string(size_t(n), ' ');
}

// Corners count from 1 and are inclusive, so {11, 3, 20, 10} is 10 columns by 8 rows. The same
// type also carries boxes that break the rules, for the test of rejected windows.
struct window_box {
    int x1, y1, x2, y2;
};

// Two coordinate systems meet here: the start and end positions count from the window's corner,
// while the rows checked are absolute. In a window starting at column 11, row 3, text written at
// 1,1 is therefore expected on row 3 after ten spaces. Rows that are not listed are not compared,
// apart from the two status rows.
struct write_case {
    const char* name;
    window_box win;
    int start_x, start_y;  // relative to the window
    std::string bytes;
    int end_x, end_y;                               // wherex, wherey afterwards
    std::vector<std::pair<int, std::string>> rows;  // absolute row: its text
};
// Test names carry the case; gtest need not print its bytes.
void PrintTo(const write_case& c, std::ostream* os) {
    *os << c.name;
}

// Full width but only 23 rows, which leaves rows 24 and 25 below the window for the status texts
// that scrolling must not touch.
const window_box caller{1, 1, 80, 23};

// Expected rows carry leading blanks but no trailing ones, so a blank row is "". In the narrow
// scrolling case the a, b and c runs fill the window's three rows; the wrap after the last c
// pushes the a row out, and "dd" lands on row 5 below the b and c rows. In the LF case "ab" starts
// at column 5, the line feed keeps column 7, and "cd" ends with the cursor at column 9.
const write_case write_cases[] = {
    {"wrap at the right edge", caller, 79, 1, "abc", 2, 2, {{1, sp(78) + "ab"}, {2, "c"}}},
    {"wrap inside a narrow window",
     {11, 3, 20, 10},
     1,
     1,
     "0123456789AB",
     3,
     2,
     {{3, sp(10) + "0123456789"}, {4, sp(10) + "AB"}}},
    {"LF keeps the column", caller, 5, 1, "ab\ncd", 9, 2, {{1, sp(4) + "ab"}, {2, sp(6) + "cd"}}},
    {"CR returns to the window's left edge",
     {11, 1, 40, 23},
     5,
     1,
     "xy\rZ",
     2,
     1,
     {{1, sp(10) + "Z" + sp(3) + "xy"}}},
    {"BS steps left without erasing", caller, 1, 1, "abc\b\bX", 3, 1, {{1, "aXc"}}},
    {"BS stops at the window's left edge",
     {11, 1, 40, 23},
     1,
     1,
     "\b\bQ",
     2,
     1,
     {{1, sp(10) + "Q"}}},
    {"BEL changes no cell", caller, 3, 2, "\a", 3, 2, {{1, ""}, {2, ""}}},
    {"other control bytes are glyphs", caller, 1, 1, "\t\033\f", 4, 1, {{1, "\t\033\f"}}},
    {"LF on the window's last row scrolls it",
     caller,
     1,
     22,
     "A\r\nB\r\nC",
     2,
     23,
     {{21, "A"}, {22, "B"}, {23, "C"}}},
    {"wrap on the window's last row scrolls at once",
     caller,
     80,
     23,
     "YZ",
     2,
     23,
     {{22, sp(79) + "Y"}, {23, "Z"}}},
    {"a narrow window scrolls its own columns",
     {11, 3, 20, 5},
     1,
     1,
     std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c') + "dd",
     3,
     3,
     {{2, ""},
      {3, sp(10) + std::string(10, 'b')},
      {4, sp(10) + std::string(10, 'c')},
      {5, sp(10) + "dd"},
      {6, ""}}},
};

class ScreenWrite : public ::testing::TestWithParam<write_case> {};

TEST_P(ScreenWrite, CellsAndCursor) {
    const write_case& c = GetParam();
    // The screen functions work on one state shared by the whole process, so each case first
    // resets it to a blank 25 rows.
    pc::screen_reset(25);
    pc::screen_put_text_at(1, 24, "STATUS-1", 0x70);
    pc::screen_put_text_at(1, 25, "STATUS-2", 0x70);
    // The window has to be set before the cursor, because gotoxy counts from the window's corner
    // and ignores positions outside it.
    pc::screen_window(c.win.x1, c.win.y1, c.win.x2, c.win.y2);
    pc::screen_gotoxy(c.start_x, c.start_y);
    pc::screen_write(c.bytes);
    EXPECT_EQ(pc::screen_wherex(), c.end_x);
    EXPECT_EQ(pc::screen_wherey(), c.end_y);
    for (const auto& [row, text] : c.rows)
        EXPECT_EQ(pc::screen_row_text(row), text) << "row " << row;
    // Written before the window was set; a scroll or wrap that reached past row 23 would move or
    // overwrite them.
    EXPECT_EQ(pc::screen_row_text(24), "STATUS-1");
    EXPECT_EQ(pc::screen_row_text(25), "STATUS-2");
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and needs each to
// be unique. "BEL changes no cell" becomes BEL_changes_no_cell; two cases whose names differ only
// in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(TextMode, ScreenWrite, ::testing::ValuesIn(write_cases),
                         [](const auto& info) {
                             std::string n;
                             for (char ch : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// Every row filled with its own letter in attribute 07h.
void fill_rows() {
    // Row 1 holds 'a' and row 25 holds 'y', so a cell tells which row it came from. The direct
    // writes do not wrap, so even the full last row scrolls nothing.
    pc::screen_reset(25);
    for (int r = 1; r <= 25; ++r) {
        pc::screen_put_text_at(1, r, std::string(80, char('a' + r - 1)), 0x07);
    }
}

// The window covers screen rows 3 to 6. After one scroll its row 3 must show row 4's 'd', row 5
// must show 'f', and row 6 must be blank in the current attribute 1Eh. The moved cells keep their
// own 07h, and every cell outside columns 11 to 20 stays as it was.
TEST(Screen, ScrollMovesOnlyTheWindowsCells) {
    fill_rows();
    pc::screen_window(11, 3, 20, 6);
    pc::screen_set_text_attr(0x1E);
    // Window row 4 is screen row 6, the last one, which is what makes the line feed scroll instead
    // of moving the cursor.
    pc::screen_gotoxy(1, 4);
    pc::screen_put_char('\n');
    for (int r = 1; r <= 25; ++r) {
        for (int col = 1; col <= 80; ++col) {
            pc::cell got = pc::screen_cell(col, r);
            pc::cell want{uint8_t('a' + r - 1), 0x07};
            if (col >= 11 && col <= 20 && r >= 3 && r <= 5) want.ch = uint8_t('a' + r);
            if (col >= 11 && col <= 20 && r == 6) want = pc::cell{' ', 0x1E};
            ASSERT_EQ(got, want) << "column " << col << " row " << r;
        }
    }
    EXPECT_EQ(pc::screen_wherey(), 4);
}

// What the terminal back end learns of scrolls: runs of the same rows merged
// and capped at their number, other rows a new entry, a narrow window none.
TEST(Screen, ScrollsAreKeptForTheTerminal) {
    // With the cursor on the window's last row each "x\n" is one scroll. The line feed keeps the
    // column, so the x moves one column right each time.
    auto feeds = [](int n) {
        for (int i = 0; i < n; ++i)
            pc::screen_write("x\n");
    };
    pc::screen_reset(25);
    // Taking the list also empties it, so the counts below start from nothing.
    pc::screen_take_scrolls();
    pc::screen_window(1, 1, 80, 23);
    pc::screen_gotoxy(1, 23);
    feeds(2);
    // The attribute changes in the middle of a run on the same rows. The run still stays one entry
    // of 2 + 1 = 3 scrolls, and that entry reports the latest attribute, 1Fh.
    pc::screen_set_text_attr(0x1F);
    feeds(1);
    pc::screen_window(1, 12, 80, 14);
    pc::screen_gotoxy(1, 3);
    // Five scrolls of a three-row window are reported as 3, since three already replace all of its
    // rows.
    feeds(5);
    pc::screen_window(11, 1, 20, 5);
    pc::screen_gotoxy(1, 5);
    feeds(3);
    pc::screen_put_char('\n');  // a line feed above the window's last row moves only the cursor
    pc::screen_window(1, 1, 80, 23);
    // From row 1 the line feed only takes the cursor to row 2, so this feed must not add to the
    // list.
    pc::screen_gotoxy(1, 1);
    feeds(1);
    pc::screen_scroll_list got = pc::screen_take_scrolls();
    ASSERT_EQ(got.n, 2);
    EXPECT_EQ(got.list[0].top, 1);
    EXPECT_EQ(got.list[0].bottom, 23);
    EXPECT_EQ(got.list[0].count, 3);
    EXPECT_EQ(got.list[0].attr, 0x1F);
    EXPECT_EQ(got.list[1].top, 12);
    EXPECT_EQ(got.list[1].bottom, 14);
    EXPECT_EQ(got.list[1].count, 3);
    EXPECT_EQ(pc::screen_take_scrolls().n, 0);

    // The window's bottom alternates between rows 2 and 3, so no two neighbouring scrolls can
    // merge. That asks for three entries more than the list can hold, and its length must stop at
    // the maximum.
    for (int i = 0; i < pc::screen_scroll_max + 3; ++i) {
        pc::screen_window(1, 1, 80, 2 + i % 2);
        pc::screen_gotoxy(1, 2 + i % 2);
        feeds(1);
    }
    EXPECT_EQ(pc::screen_take_scrolls().n, pc::screen_scroll_max);
    // Leaves one scroll waiting, so that the empty list afterwards shows that a reset discards it.
    feeds(1);
    pc::screen_reset(25);
    EXPECT_EQ(pc::screen_take_scrolls().n, 0);
}

// The rows the terminal back end is told to compare: every row whose cells
// were written, and only those, where the scrolls it is told of put them.
TEST(Screen, RowsWrittenAreMarkedForTheTerminal) {
    // Bit r - 1 stands for row r. Taking the set clears it, so each call returns only the rows
    // marked since the previous one.
    auto rows_taken = [] {
        std::vector<int> rows;
        const pc::screen_row_set set = pc::screen_take_changed_rows();
        for (int r = 1; r <= pc::screen_max_rows; ++r)
            if (set.test(size_t(r - 1))) rows.push_back(r);
        return rows;
    };
    pc::screen_reset(25);
    // A reset marks every row up to the maximum, not just the 25 now in use.
    EXPECT_EQ(rows_taken().size(), size_t(pc::screen_max_rows));
    EXPECT_TRUE(rows_taken().empty());

    pc::screen_window(1, 1, 80, 23);
    // From column 79, 'a' and 'b' fill row 3 up to the edge and 'c' wraps, so both rows 3 and 4
    // count as written.
    pc::screen_gotoxy(79, 3);
    pc::screen_write("abc");  // wraps onto row 4
    pc::screen_put_char('d');
    pc::screen_put_text_at(1, 25, "status", 0x70);
    EXPECT_EQ(rows_taken(), (std::vector<int>{3, 4, 25}));

    pc::screen_gotoxy(5, 7);
    pc::screen_write("\r\b");  // moves the cursor only
    pc::screen_set_cursor(1, 24);
    EXPECT_TRUE(rows_taken().empty());

    pc::screen_gotoxy(5, 7);
    pc::screen_clreol();
    EXPECT_EQ(rows_taken(), (std::vector<int>{7}));

    // A scroll the terminal is told of moves the marks up with their rows and
    // marks the row it blanks; a narrower window's marks all of its rows.
    pc::screen_window(1, 20, 80, 22);
    // Window row 2 is screen row 21, so the x marks 21 and the direct text marks 20. The scroll
    // drops row 20 with its mark, moves the mark of 21 up to 20, and marks the blanked row 22. Row
    // 21 receives the unmarked row 22, so it is absent from the result.
    pc::screen_gotoxy(1, 2);
    pc::screen_write("x");
    pc::screen_put_text_at(1, 20, "gone", 0x07);
    pc::screen_gotoxy(1, 3);
    pc::screen_put_char('\n');  // scrolls rows 20 to 22
    EXPECT_EQ(rows_taken(), (std::vector<int>{20, 22}));
    // One column short of full width is enough: the scroll is not reported to the terminal, so the
    // cells of all three rows have to be compared.
    pc::screen_window(2, 20, 80, 22);
    pc::screen_gotoxy(1, 3);
    pc::screen_put_char('\n');
    EXPECT_EQ(rows_taken(), (std::vector<int>{20, 21, 22}));
    pc::screen_clrscr();
    EXPECT_EQ(rows_taken(), (std::vector<int>{20, 21, 22}));
}

TEST(Screen, ClearsUseTheCurrentAttributeInsideTheWindow) {
    fill_rows();
    pc::screen_window(11, 3, 20, 6);
    pc::screen_set_text_attr(0x4F);
    // Window position 5,2 is screen column 15, row 4. Clearing to the end must therefore blank
    // columns 15 to 20 and leave the 'd' in columns 14 and 21.
    pc::screen_gotoxy(5, 2);
    pc::screen_clreol();
    EXPECT_EQ(pc::screen_wherex(), 5);
    EXPECT_EQ(pc::screen_wherey(), 2);
    EXPECT_EQ(pc::screen_cell(14, 4), (pc::cell{'d', 0x07}));
    EXPECT_EQ(pc::screen_cell(15, 4), (pc::cell{' ', 0x4F}));
    EXPECT_EQ(pc::screen_cell(20, 4), (pc::cell{' ', 0x4F}));
    EXPECT_EQ(pc::screen_cell(21, 4), (pc::cell{'d', 0x07}));

    pc::screen_clrscr();
    // Clearing the window also homes the cursor to the window's top left corner, here column 11,
    // row 3 of the screen.
    EXPECT_EQ(pc::screen_cursor_col(), 11);
    EXPECT_EQ(pc::screen_cursor_row(), 3);
    for (int r = 1; r <= 25; ++r) {
        for (int col = 1; col <= 80; ++col) {
            bool inside = col >= 11 && col <= 20 && r >= 3 && r <= 6;
            pc::cell want = inside ? pc::cell{' ', 0x4F} : pc::cell{uint8_t('a' + r - 1), 0x07};
            ASSERT_EQ(pc::screen_cell(col, r), want) << "column " << col << " row " << r;
        }
    }
}

TEST(Screen, GotoOutsideTheWindowIsIgnored) {
    pc::screen_reset(25);
    pc::screen_window(11, 3, 20, 6);  // 10 columns, 4 rows
    pc::screen_gotoxy(4, 2);
    // {11, 1} and {1, 5} lie just one past the window's 10 columns and 4 rows. In several pairs
    // one coordinate is valid, which shows that the request is dropped as a whole and not clamped
    // or half applied.
    const std::pair<int, int> outside[] = {{0, 1},  {1, 0},  {11, 1},   {1, 5},
                                           {-1, 2}, {4, -3}, {300, 300}};
    for (auto [x, y] : outside) {
        pc::screen_gotoxy(x, y);
        EXPECT_EQ(pc::screen_wherex(), 4) << x << "," << y;
        EXPECT_EQ(pc::screen_wherey(), 2) << x << "," << y;
    }
    pc::screen_gotoxy(10, 4);
    EXPECT_EQ(pc::screen_cursor_col(), 20);
    EXPECT_EQ(pc::screen_cursor_row(), 6);
}

TEST(Screen, WindowThatDoesNotFitIsIgnored) {
    pc::screen_reset(25);
    // Differs from the full screen on all four sides, so a rejected box that fell back to the
    // default window would be noticed.
    pc::screen_window(2, 2, 79, 23);
    // The first four go past one edge each of the 80 by 25 screen; the last two fit on it but have
    // right before left (9 < 10) or bottom before top (4 < 5).
    const window_box bad[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                              {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 5, 80, 4}};
    for (const window_box& w : bad) {
        pc::screen_window(w.x1, w.y1, w.x2, w.y2);
        EXPECT_EQ(pc::screen_window_left(), 2);
        EXPECT_EQ(pc::screen_window_top(), 2);
        EXPECT_EQ(pc::screen_window_right(), 79);
        EXPECT_EQ(pc::screen_window_bottom(), 23);
    }
    pc::screen_window(1, 1, 80, 25);
    EXPECT_EQ(pc::screen_window_bottom(), 25);
}

// In an attribute the low four bits are the foreground, bits 4 to 6 the background and bit 7 the
// blink.
struct colour_case {
    uint8_t start;
    bool foreground;  // set-foreground, else set-background
    uint8_t value;
    uint8_t expected;
};

// Setting the foreground keeps the background but decides blink anew: 17h with 1Eh gives 10h + 0Eh
// + 80h = 9Eh. Setting the background keeps both foreground and blink: 8Eh with 4 gives 80h + 40h
// + 0Eh = CEh.
TEST(Screen, ForegroundAndBackgroundRules) {
    const colour_case cases[] = {
        {0x07, true, 0x0E, 0x0E},  // plain colour
        {0x17, true, 0x0F, 0x1F},  // background kept
        {0x97, true, 0x03, 0x13},  // blink dropped by a plain foreground
        {0x17, true, 0x80, 0x90},  // 128 gives blink
        {0x17, true, 0x1E, 0x9E},  // any of bits 4-7: (value AND 0Fh) OR 80h
        {0x07, true, 0xFF, 0x8F},  {0x0E, false, 0x01, 0x1E},  // foreground kept
        {0x8E, false, 0x04, 0xCE},                             // blink kept
        {0x0E, false, 0x0F, 0x7E},                             // only the low three bits count
        {0x7E, false, 0x08, 0x0E},
    };
    for (const colour_case& c : cases) {
        pc::screen_set_text_attr(c.start);
        if (c.foreground) {
            pc::screen_textcolor(c.value);
        } else {
            pc::screen_textbackground(c.value);
        }
        // The casts to int matter for the message: a uint8_t would be streamed as a character.
        EXPECT_EQ(pc::screen_text_attr(), c.expected)
            << std::hex << int(c.start) << (c.foreground ? " fg " : " bg ") << int(c.value);
    }
    // The three presets of the console: foreground first, then background.
    const uint8_t presets[][3] = {{15, 0, 0x0F}, {0, 15, 0x70}, {128, 15, 0xF0}};
    for (const auto& p : presets) {
        // Starts from an attribute with both colours set, so leftovers would show. For the third
        // preset, 128 turns 5Ah into D0h, then background 15 counts as 7 and keeps the blink,
        // giving F0h.
        pc::screen_set_text_attr(0x5A);
        pc::screen_textcolor(p[0]);
        pc::screen_textbackground(p[1]);
        EXPECT_EQ(pc::screen_text_attr(), p[2]);
    }
}

TEST(Screen, WritesUseTheCurrentAttribute) {
    pc::screen_reset(25);
    pc::screen_set_text_attr(0x1E);
    pc::screen_write("Hi");
    EXPECT_EQ(pc::screen_cell(1, 1), (pc::cell{'H', 0x1E}));
    EXPECT_EQ(pc::screen_cell(2, 1), (pc::cell{'i', 0x1E}));
    // The cell after the text keeps the reset's 07h: setting the attribute recolours nothing by
    // itself.
    EXPECT_EQ(pc::screen_cell(3, 1), (pc::cell{' ', 0x07}));
}

TEST(Screen, BellsAreCountedForTheTerminal) {
    pc::screen_reset(25);
    // Drops bells already counted, since taking returns the count and sets it back to zero.
    pc::screen_take_bells();
    pc::screen_write("\a\a");
    EXPECT_EQ(pc::screen_take_bells(), 2);
    EXPECT_EQ(pc::screen_take_bells(), 0);
}

TEST(Screen, AbsoluteCursorAndHiding) {
    pc::screen_reset(25);
    pc::screen_window(1, 1, 80, 23);
    // Unlike gotoxy, this may place the cursor outside the window. The window starts at 1,1, so
    // the relative position reads the same as the absolute one.
    pc::screen_set_cursor(10, 24);  // on the status rows, below the window
    EXPECT_FALSE(pc::screen_cursor_hidden());
    EXPECT_EQ(pc::screen_wherex(), 10);
    EXPECT_EQ(pc::screen_wherey(), 24);
    // A line feed there scrolls the window; the cursor stays on its row.
    pc::screen_gotoxy(1, 23);
    pc::screen_write("w");
    pc::screen_set_cursor(10, 24);
    pc::screen_put_char('\n');
    EXPECT_EQ(pc::screen_cursor_row(), 24);
    EXPECT_EQ(pc::screen_row_text(22), "w");

    // Only the visibility changes: the row stays at 24, and a later gotoxy into the window shows
    // the cursor again.
    pc::screen_set_cursor(1, 26);  // below the last row: out of sight
    EXPECT_TRUE(pc::screen_cursor_hidden());
    EXPECT_EQ(pc::screen_cursor_row(), 24);
    pc::screen_gotoxy(3, 3);
    EXPECT_FALSE(pc::screen_cursor_hidden());
}

TEST(Screen, DirectTextAtAnAbsolutePosition) {
    pc::screen_reset(25);
    pc::screen_window(1, 1, 80, 23);
    pc::screen_gotoxy(5, 5);
    // "status" takes columns 75 to 80 exactly. What follows is cut off at the edge, so the CR and
    // LF neither move anything nor start row 25.
    pc::screen_put_text_at(75, 24, "status\r\nline", 0x70);
    EXPECT_EQ(pc::screen_row_text(24), sp(74) + "status");
    EXPECT_EQ(pc::screen_cell(80, 24), (pc::cell{'s', 0x70}));
    EXPECT_EQ(pc::screen_row_text(25), "");
    EXPECT_EQ(pc::screen_wherex(), 5);
    EXPECT_EQ(pc::screen_wherey(), 5);
    // A start outside the screen drops the whole text; from column 0 it is not shifted to begin at
    // column 1.
    pc::screen_put_text_at(1, 26, "nowhere", 0x70);
    pc::screen_put_text_at(0, 1, "nowhere", 0x70);
    pc::screen_put_text_at(81, 1, "nowhere", 0x70);
    EXPECT_EQ(pc::screen_row_text(1), "");
    // Reading a cell outside the screen is allowed and gives a blank in 07h.
    EXPECT_EQ(pc::screen_cell(0, 1), (pc::cell{' ', 0x07}));
    EXPECT_EQ(pc::screen_cell(1, 26), (pc::cell{' ', 0x07}));
}

TEST(Screen, RowsStayWithinBounds) {
    // Row counts out of range are brought to the nearest bound instead of being refused.
    pc::screen_reset(0);
    EXPECT_EQ(pc::screen_rows(), pc::screen_min_rows);
    pc::screen_reset(500);
    EXPECT_EQ(pc::screen_rows(), pc::screen_max_rows);
    pc::screen_gotoxy(1, pc::screen_max_rows);
    pc::screen_write("\nbottom");
    EXPECT_EQ(pc::screen_row_text(pc::screen_max_rows), "bottom");
    // A count within the bounds is taken as it is, and the reset window reaches down to the new
    // last row.
    pc::screen_reset(50);
    EXPECT_EQ(pc::screen_rows(), 50);
    EXPECT_EQ(pc::screen_window_bottom(), 50);
}

}  // namespace
