// The local console: the ANSI interpreter behind std_output, run onto the PC
// screen of the platform and checked by its cursor, attribute and cells; each
// sequence case also fed byte by byte and split across two writes. Then the
// start-up rules, the console operations, and random bytes thrown at the
// interpreter, which must keep the cursor in the window and the status rows
// untouched.
#include "comm/console.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/screen.h"
#include "sys/text_file.h"

namespace mardux {
namespace {

// Goes through the text device instead of calling the interpreter, so a test decides by its calls
// where a flush ends. Joining or splitting two calls can change a result, as the case of ESC and
// "5C" below shows.
void write_out(std::string_view s) {
    write_text(std_output, s);
}

// A 25-row colour screen, the caller window of rows 1 to 23, attribute 07h,
// the status rows marked so a test can see that nothing reached them.
void fresh_console(bool monochrome = false) {
    // Both variables are read by console_init and can switch it to BIOS output with 25 fixed rows,
    // so they must be gone before it runs.
    pc::env_unset("PCB");
    pc::env_unset("OVCRT");
    pc::screen_reset(25);
    pc::screen_set_monochrome(monochrome);
    // console_init can turn this off but is given it on here, so a BIOS case that ran earlier has
    // no effect on this console.
    direct_video = true;
    cursor_moved = false;
    console_init();
    // caller_rows is set by console_init, here 25 - 2 = 23, so the window can only be narrowed
    // after that call.
    console_caller_window(caller_rows);
    // Put straight onto the screen, past the interpreter and the window. The marks come last, when
    // the screen has been reset and the window set.
    pc::screen_put_text_at(1, 24, "STATUS ONE", 0x70);
    pc::screen_put_text_at(1, 25, "STATUS TWO", 0x70);
}

// One input for the interpreter with the state expected after it. The same expectations serve for
// the whole input, for single bytes and for every split, so a case may not depend on where a write
// ends.
struct ansi_case {
    const char* name;
    bool monochrome;
    // Applied after the prefix, so it overrides wherever the prefix left the cursor.
    int start_x, start_y;  // cursor before the input
    // Sets up colours or text that the input then changes, such as the yellow on blue that a reset
    // has to undo. It is empty when the fresh console is enough.
    const char* prefix;    // written (whole) before the input
    std::string input;
    int x, y;  // cursor after, relative to the window
    // The PC attribute: background times 16, plus foreground, plus 8 for bold and 80h for blink.
    // For "1;33;44" that is 10h for blue, 6 for yellow and 8 for bold, 1Eh in all; "5;31" gives
    // 80h + 4 = 84h.
    uint8_t attr;
    // Whether the input set cursor_moved. A cursor sequence sets it even when its target is
    // outside the window and the cursor stays; plain text and clearing the screen do not, although
    // both change the position.
    bool moved;
    // Rows whose text must be exactly this afterwards.
    std::vector<std::pair<int, std::string>> rows;
    // Cells whose attribute must be this afterwards: column, row, attribute.
    std::vector<std::tuple<int, int, uint8_t>> cells;
};

// The table lives in a function because the test instantiation below needs its size while static
// objects are still being set up. A static local is built at the first call, so the order of
// initialisation does not matter. Row and column cases differ on purpose: a row of 300 is cut to
// 255 and lies outside, while a last parameter of 300 keeps 300 - 256 = 44 and is a valid column.
const std::vector<ansi_case>& ansi_cases() {
    static const std::vector<ansi_case> cases = {
        {"clear stays in the caller window",
         false,
         5,
         5,
         "line one\r\nline two",
         "\033[2J",
         1,
         1,
         0x07,
         false,
         {{1, ""}, {2, ""}, {24, "STATUS ONE"}, {25, "STATUS TWO"}},
         {}},
        {"row and column", false, 1, 1, "", "\033[10;5H", 5, 10, 0x07, true, {}, {}},
        {"bare H homes", false, 30, 12, "", "\033[H", 1, 1, 0x07, true, {}, {}},
        {"empty row keeps 1", false, 30, 12, "", "\033[;7H", 7, 1, 0x07, true, {}, {}},
        {"f like H", false, 1, 1, "", "\033[3;4f", 4, 3, 0x07, true, {}, {}},
        {"up past the top stops at row 1", false, 6, 2, "", "\033[3A", 6, 1, 0x07, true, {}, {}},
        {"down out of the window stays", false, 6, 20, "", "\033[99B", 6, 20, 0x07, true, {}, {}},
        {"down", false, 6, 2, "", "\033[4B", 6, 6, 0x07, true, {}, {}},
        {"right out of the window stays", false, 70, 3, "", "\033[20C", 70, 3, 0x07, true, {}, {}},
        {"left past column 1 stops there", false, 5, 3, "", "\033[9D", 1, 3, 0x07, true, {}, {}},
        {"default count is 1", false, 5, 3, "", "\033[C", 6, 3, 0x07, true, {}, {}},
        {"bold yellow on blue", false, 1, 1, "", "\033[1;33;44m", 1, 1, 0x1E, false, {}, {}},
        {"reset", false, 1, 1, "\033[1;33;44m", "\033[0m", 1, 1, 0x07, false, {}, {}},
        {"bare m changes nothing",
         false,
         1,
         1,
         "\033[1;33;44m",
         "\033[m",
         1,
         1,
         0x1E,
         false,
         {},
         {}},
        {"empty first parameter is bold", false, 1, 1, "", "\033[;32m", 1, 1, 0x0A, false, {}, {}},
        {"blink", false, 1, 1, "", "\033[5;31m", 1, 1, 0x84, false, {}, {}},
        {"monochrome drops a darker background",
         true,
         1,
         1,
         "",
         "\033[37;44m",
         1,
         1,
         0x07,
         false,
         {},
         {}},
        {"monochrome makes reverse plain",
         true,
         1,
         1,
         "",
         "\033[34;47m",
         1,
         1,
         0x07,
         false,
         {},
         {}},
        {"split sequence then more text",
         false,
         1,
         1,
         "",
         "\033[1;31mAB\033[2CZ",
         6,
         1,
         0x0C,
         true,
         {{1, "AB  Z"}},
         {{1, 1, 0x0C}, {2, 1, 0x0C}, {5, 1, 0x0C}}},
        {"row limited to 255 is outside", false, 8, 8, "", "\033[300;1H", 8, 8, 0x07, true, {}, {}},
        {"column is 300 mod 256", false, 1, 1, "", "\033[5;300H", 44, 5, 0x07, true, {}, {}},
        {"eleventh parameter ignored",
         false,
         1,
         1,
         "",
         "\033[1;0;0;0;0;0;0;0;0;31;44m",
         1,
         1,
         0x04,
         false,
         {},
         {}},
        {"separators past ten ignored",
         false,
         1,
         1,
         "",
         "\033[1;1;1;1;1;1;1;1;1;32;;;;45m",
         1,
         1,
         0x0A,
         false,
         {},
         {}},
        {"save and restore",
         false,
         12,
         7,
         "",
         "\033[s\033[20;70H\033[u",
         12,
         7,
         0x07,
         true,
         {},
         {}},
        {"clear to end of line",
         false,
         4,
         2,
         "\033[2;1Habcdefgh",
         "\033[2;4H\033[K",
         4,
         2,
         0x07,
         true,
         {{2, "abc"}},
         {}},
        {"unknown letter ends the sequence",
         false,
         1,
         1,
         "",
         "\033[5zOK",
         3,
         1,
         0x07,
         false,
         {{1, "OK"}},
         {}},
        {"other characters inside are ignored",
         false,
         1,
         1,
         "",
         "\033[2?!;3H",
         3,
         2,
         0x07,
         true,
         {},
         {}},
        {"plain text around sequences",
         false,
         1,
         1,
         "",
         "ab\033[1mcd\r\nef",
         3,
         2,
         0x0F,
         false,
         {{1, "abcd"}, {2, "ef"}},
         {{1, 1, 0x07}, {3, 1, 0x0F}, {1, 2, 0x0F}}},
    };
    return cases;
}

// The parameter is an index into ansi_cases(), from which both the test body and the name
// generator fetch the case.
class ConsoleAnsiTest : public ::testing::TestWithParam<size_t> {};

// Feeds the case's input in the pieces given and checks everything it names.
void run_case(const ansi_case& c, const std::vector<std::string>& pieces, const char* how) {
    // The same checks run many times per case, so a failure has to say which case and which way of
    // cutting it was.
    SCOPED_TRACE(std::string(c.name) + " (" + how + ")");
    // A full reset for every run: colours, text or a saved cursor left by the previous way of
    // cutting could hide a difference.
    fresh_console(c.monochrome);
    write_out(c.prefix);
    console_goto(c.start_x, c.start_y);
    // Cleared only now, because a prefix with a cursor sequence in it would otherwise set the flag
    // before the input is written.
    cursor_moved = false;
    for (const std::string& piece : pieces)
        write_out(piece);
    // Each case ends with its sequences complete. A parser still waiting here would swallow the
    // text that comes next.
    EXPECT_FALSE(console_in_escape());
    EXPECT_EQ(console_where_x(), c.x);
    EXPECT_EQ(console_where_y(), c.y);
    EXPECT_EQ(console_attribute(), c.attr);
    EXPECT_EQ(cursor_moved, c.moved);
    // Rows are counted on the screen, which agrees with the window because that starts at row 1.
    // Blanks at the end of a row do not count: a cleared row reads as "".
    for (const auto& [row, text] : c.rows)
        EXPECT_EQ(pc::screen_row_text(row), text) << row;
    for (const auto& [col, row, attr] : c.cells)
        EXPECT_EQ(pc::screen_cell(col, row).attr, attr) << col << "," << row;
}

TEST_P(ConsoleAnsiTest, WholeBytewiseAndSplit) {
    const ansi_case& c = ansi_cases()[GetParam()];
    run_case(c, {c.input}, "whole");
    std::vector<std::string> bytes;
    // The count of 1 makes a string of one character, which also holds for ESC and other control
    // characters.
    for (char ch : c.input)
        bytes.emplace_back(1, ch);
    run_case(c, bytes, "byte by byte");
    // Both pieces stay non-empty, so the four bytes of "\033[2J" give three splits: after ESC,
    // after "[" and after "2". The state of the parser must survive the flush at each of these
    // places.
    for (size_t at = 1; at < c.input.size(); ++at)
        run_case(c, {c.input.substr(0, at), c.input.substr(at)},
                 ("split at " + std::to_string(at)).c_str());
}

// The upper end of the range is exclusive, so a case added to the table is picked up without a
// change here.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleAnsiTest, ::testing::Range<size_t>(0, ansi_cases().size()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "row and column" becomes "row_and_column". Two cases must
                             // still differ after this replacement, since duplicate names are
                             // refused.
                             std::string n = ansi_cases()[info.param].name;
                             for (char& ch : n)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return n;
                         });

TEST(ConsoleAnsi, CharacterAfterEscIsSkippedOnlyWithinOneFlush) {
    // ESC and "5C" in one buffer: the "5" is the skipped character, so the
    // move is by the default of 1. Split after ESC, the next flush examines
    // its first character, and the move is by 5.
    fresh_console();
    console_goto(10, 3);
    // From column 10 the default count gives 11; the split form below gives 10 + 5 = 15.
    write_out("\0335C");
    EXPECT_EQ(console_where_x(), 11);
    fresh_console();
    console_goto(10, 3);
    write_out("\033");
    // The escape is still open although its flush is over, so the "5C" that follows is read as
    // part of the sequence and not printed.
    EXPECT_TRUE(console_in_escape());
    write_out("5C");
    EXPECT_EQ(console_where_x(), 15);
}

TEST(ConsoleAnsi, ParameterBeforeASeparatorIsLimitedNotWrapped) {
    // On a 50-row screen row 44 exists, so 300 must become 255 (outside), not
    // 300 mod 256; the last parameter does keep only its low 8 bits.
    pc::env_unset("PCB");
    pc::env_unset("OVCRT");
    // fresh_console is not used because it would set 25 rows, where 44 and 255 are both outside
    // and the two rules could not be told apart.
    pc::screen_reset(50);
    direct_video = true;
    console_init();
    // The remaining checks need row 44 inside the window, so the test stops here if the row count
    // is wrong.
    ASSERT_EQ(caller_rows, 48);
    console_goto(7, 3);
    write_out("\033[300;5H");
    EXPECT_EQ(console_where_y(), 3);
    // The same number in both places: as the row it is limited to 255 and the move is refused,
    // although as the column it would have been a valid 44.
    write_out("\033[300;300H");
    EXPECT_EQ(console_where_y(), 3);
    // Row 44 is accepted as it stands and column 300 becomes 300 - 256 = 44, so both coordinates
    // end up equal by different routes.
    write_out("\033[44;300H");
    EXPECT_EQ(console_where_x(), 44);
    EXPECT_EQ(console_where_y(), 44);
    write_out("\033[1;65536H");  // digits wrap in 16 bits: column 0 becomes 1
    EXPECT_EQ(console_where_x(), 1);
    EXPECT_EQ(console_where_y(), 1);
    // Puts back the 25 rows and the caller window, so that the 50-row screen does not outlast this
    // test.
    fresh_console();
}

TEST(ConsoleAnsi, LongRunsAcrossTheBufferReachTheScreen) {
    fresh_console();
    std::string text;
    // A repeating alphabet makes a lost, doubled or misplaced character visible, which a run of
    // one letter would not.
    for (int i = 0; i < 300; ++i)
        text += char('a' + i % 26);
    // The colour changes after 150 characters: 80 fill row 1 and 70 go to row 2, so column 70 is
    // the last red cell and column 71 the first plain one. The sequences print nothing and must
    // not shift the text.
    write_out("\033[1;31m" + text.substr(0, 150) + "\033[0m" + text.substr(150));
    EXPECT_EQ(pc::screen_row_text(1), text.substr(0, 80));
    // Three full rows take 240 characters, which leaves 60 for row 4.
    EXPECT_EQ(pc::screen_row_text(4), text.substr(240, 60));
    EXPECT_EQ(pc::screen_cell(1, 1).attr, 0x0C);
    EXPECT_EQ(pc::screen_cell(70, 2).attr, 0x0C);
    EXPECT_EQ(pc::screen_cell(71, 2).attr, 0x07);
}

// With direct output the caller gets the screen's rows less the two status rows, for example 43 -
// 2 = 41. With BIOS output the result is 23 of 25 whatever the screen has. The table also fixes
// how the switches are matched: "/BIO" may stand anywhere in PCB but only in capitals, and an
// empty OVCRT counts as not set.
TEST(ConsoleInit, RowsFromTheScreenAndTheBiosSwitches) {
    struct {
        const char* pcb;
        const char* ovcrt;
        int screen_rows;
        bool direct;
        int caller;
        int full_rows;
    } cases[] = {
        {nullptr, nullptr, 25, true, 23, 25},    {nullptr, nullptr, 43, true, 41, 43},
        {nullptr, nullptr, 50, true, 48, 50},    {"/BIO", nullptr, 43, false, 23, 25},
        {"X /BIOS", nullptr, 25, false, 23, 25}, {"/bio", nullptr, 43, true, 41, 43},
        {nullptr, "1", 40, false, 23, 25},       {nullptr, "", 40, true, 38, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pcb ? c.pcb : "-") + " " + (c.ovcrt ? c.ovcrt : "-") + " " +
                     std::to_string(c.screen_rows));
        pc::env_unset("PCB");
        pc::env_unset("OVCRT");
        // A null entry leaves the variable unset, which is a different case from setting it to an
        // empty string.
        if (c.pcb) pc::env_set("PCB", c.pcb);
        if (c.ovcrt) pc::env_set("OVCRT", c.ovcrt);
        pc::screen_reset(c.screen_rows);
        // Needed in every round, since a BIOS case leaves it false and the next case would inherit
        // that.
        direct_video = true;
        console_init();
        EXPECT_EQ(direct_video, c.direct);
        EXPECT_EQ(caller_rows, c.caller);
        // console_init leaves the full screen as the window; narrowing it to the caller's rows is
        // a separate call.
        EXPECT_EQ(pc::screen_window_bottom(), c.full_rows);
    }
    fresh_console();
}

TEST(ConsoleInit, ColoursFromTheAttributeAndReopenedOutput) {
    pc::env_unset("PCB");
    pc::env_unset("OVCRT");
    pc::screen_reset(25);
    pc::screen_set_monochrome(false);
    // Must come before console_init, which takes the interpreter's starting colours from this
    // attribute.
    pc::screen_set_text_attr(0x1E);
    console_init();
    // The colours of the attribute are the interpreter's: bold alone gives
    // bright cyan (6 + 8) on blue (1).
    write_out("\033[1mx\r");
    EXPECT_EQ(pc::screen_cell(1, 1).attr, 0x1E);
    // Re-opening std_output puts the interpreter back.
    std_output.flush_op = nullptr;
    // With flush_op cleared just before, the check below can only pass if the re-opening installs
    // the handler again.
    ASSERT_EQ(rewrite_text(std_output), 0);
    EXPECT_EQ(std_output.flush_op, &ansi_flush);
    EXPECT_EQ(std_output.inout_op, &ansi_flush);
    EXPECT_EQ(std_output.close_op, &ansi_flush);
    // Green 2 and bold 8 make 0Ah, and the blue background is kept, hence 1Ah. The carriage return
    // written earlier left the cursor in column 1, so "ok" overwrites the "x".
    write_out("\033[1;32mok");
    EXPECT_EQ(pc::screen_row_text(1), "ok");
    EXPECT_EQ(pc::screen_cell(1, 1).attr, 0x1A);
}

TEST(ConsoleOps, PresetsGotoAndCursor) {
    fresh_console();
    console_normal_colour();
    EXPECT_EQ(console_attribute(), 0x0F);
    console_reverse_colour();
    EXPECT_EQ(console_attribute(), 0x70);
    console_blink_reverse_colour();
    EXPECT_EQ(console_attribute(), 0xF0);
    // The colour is changed between saving and restoring, so a restore that did nothing would show
    // 0Fh.
    console_save_attr();
    console_normal_colour();
    console_restore_attr();
    EXPECT_EQ(console_attribute(), 0xF0);
    EXPECT_EQ(saved_attr, 0xF0);

    // Values below 1 are raised to 1, while values beyond the window make the whole call void.
    console_goto(0, -5);
    EXPECT_EQ(console_where_x(), 1);
    EXPECT_EQ(console_where_y(), 1);
    // The row is refused along with the column: the check after the next call still finds row 1,
    // not 2.
    console_goto(81, 2);
    EXPECT_EQ(console_where_x(), 1);
    console_goto(3, 24);  // a status row: outside the caller window
    EXPECT_EQ(console_where_y(), 1);

    console_full_window();
    EXPECT_EQ(pc::screen_window_bottom(), 25);
    // The same call that was just ignored now works, so the limit comes from the current window
    // and not from the screen size.
    console_goto(3, 24);
    EXPECT_EQ(console_where_y(), 24);
    console_caller_window(caller_rows);
    EXPECT_EQ(pc::screen_window_bottom(), 23);

    console_hide_cursor();
    EXPECT_TRUE(pc::screen_cursor_hidden());
    // Takes screen positions, so a status row is allowed even with the caller window set, and it
    // makes a hidden cursor visible again.
    console_set_bios_cursor(10, 24);
    EXPECT_FALSE(pc::screen_cursor_hidden());
    EXPECT_EQ(pc::screen_cursor_col(), 10);
    EXPECT_EQ(pc::screen_cursor_row(), 24);
}

TEST(ConsoleOps, ClearScreenAndEolUseTheCurrentAttribute) {
    fresh_console();
    write_out("xxxxxxxx");
    console_set_attribute(0x1F);
    // Clearing starts at the cursor's own cell: columns 3 to 80 go, and two of the eight
    // characters remain.
    console_goto(3, 1);
    console_clear_eol();
    EXPECT_EQ(pc::screen_row_text(1), "xx");
    EXPECT_EQ(pc::screen_cell(3, 1).attr, 0x1F);
    EXPECT_EQ(pc::screen_cell(80, 1).attr, 0x1F);
    console_clear_screen();
    // Row 23 is the last row the clear may touch; row 24, checked next, must keep its mark.
    EXPECT_EQ(pc::screen_cell(40, 23).attr, 0x1F);
    EXPECT_EQ(pc::screen_row_text(24), "STATUS ONE");
    EXPECT_EQ(console_where_x(), 1);
    EXPECT_EQ(console_where_y(), 1);
}

// Random bytes, heavy in the characters that drive the interpreter, written in
// random pieces: the cursor never leaves the window, nothing reaches the
// status rows, the parameter bounds hold (ASan sees the rest).
TEST(ConsoleAnsiFuzz, RandomBytesStayInTheWindow) {
    // A fixed seed repeats the same inputs on every run, so a failing round can be reproduced.
    std::mt19937 rng(20240611);
    // Characters listed several times are drawn more often, which makes real sequences likely
    // instead of mostly plain text.
    const std::string alphabet = "\033\033\033[[[;;;0123456789ABCDHJKfmsuz\r\n\b\a xY\x80\xff";
    for (int round = 0; round < 400; ++round) {
        fresh_console(round % 5 == 0);
        std::string input;
        size_t length = rng() % 600;
        for (size_t i = 0; i < length; ++i) {
            // A quarter of the bytes come from the full range, zero included, so values outside
            // the alphabet are met as well.
            if (rng() % 4 == 0)
                input += char(rng() % 256);
            else
                input += alphabet[rng() % alphabet.size()];
        }
        size_t at = 0;
        while (at < input.size()) {
            size_t n = 1 + rng() % 200;
            // substr stops at the end of the input, so the last piece may be shorter than n; the
            // loop ends when the position has passed the end.
            write_out(std::string_view(input).substr(at, n));
            at += n;
            // Checked after each piece, not just at the end, because a later sequence could bring
            // a stray cursor back inside.
            ASSERT_GE(console_where_x(), 1);
            ASSERT_LE(console_where_x(), 80);
            ASSERT_GE(console_where_y(), 1);
            ASSERT_LE(console_where_y(), caller_rows);
        }
        // fresh_console writes the marks anew each round, so a damaged row belongs to the round
        // that is reported.
        ASSERT_EQ(pc::screen_row_text(24), "STATUS ONE") << round;
        ASSERT_EQ(pc::screen_row_text(25), "STATUS TWO") << round;
    }
}

// With every ESC followed by "[", how the bytes are cut into writes must not
// change what the screen shows.
TEST(ConsoleAnsiFuzz, PiecesDoNotChangeTheResult) {
    std::mt19937 rng(77);
    // ESC is missing here and is only added together with "[". The character after ESC is skipped
    // within one flush but examined in the next, so any other one would make the result depend on
    // the cuts.
    const std::string alphabet = "[;;0123456789ABCDHJKfmsu ab\r\n";
    for (int round = 0; round < 150; ++round) {
        std::string input;
        size_t length = rng() % 300;
        for (size_t i = 0; i < length; ++i) {
            if (rng() % 5 == 0)
                input += "\033[";
            else
                input += alphabet[rng() % alphabet.size()];
        }
        fresh_console();
        write_out(input);
        // Holds all 25 x 80 = 2000 cells, status rows included, with character and attribute.
        std::vector<pc::cell> whole;
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col)
                whole.push_back(pc::screen_cell(col, r));
        int wx = console_where_x(), wy = console_where_y();
        uint8_t wattr = console_attribute();

        // The second run needs the same starting screen, cursor and colours as the first,
        // otherwise the comparison would find differences that the cuts did not cause.
        fresh_console();
        size_t at = 0;
        while (at < input.size()) {
            // Pieces of 1 to 7 bytes are short enough to cut often inside a sequence or a number.
            size_t n = 1 + rng() % 7;
            write_out(std::string_view(input).substr(at, n));
            at += n;
        }
        std::vector<pc::cell> pieces;
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col)
                pieces.push_back(pc::screen_cell(col, r));
        ASSERT_EQ(whole, pieces) << round;
        ASSERT_EQ(console_where_x(), wx);
        ASSERT_EQ(console_where_y(), wy);
        ASSERT_EQ(console_attribute(), wattr);
    }
}

}  // namespace
}  // namespace mardux
