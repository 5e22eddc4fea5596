// ANSI colour control: the named colours and "@X" codes with and without
// graphics, the record of the last colour, and the attribute that @X00 saves
// and @XFF brings back. What put_text shows is captured from std_output.
#include "term/colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/console.h"
#include "door/pcboard_sys.h"
#include "platform/screen.h"
#include "state/session.h"
#include "sys/text_file.h"
#include "term/output.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

std::string shown;  // what reached std_output

// The last colour, the saved attribute and the colour codes are globals. SetUp starts each test
// with graphics on, no last colour and a saved attribute of 0, so that no test depends on the one
// before.
class ColourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
        std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
        session.local_session = true;
        session.debug_log_open = false;
        io.printer_echo = false;
        io.line_count = 0;
        shown.clear();
        session.graphics_on = true;
        colours.current_colour.clear();
        saved_attr = 0;
        // Only the part between ESC[ and the final m is stored, so "0" stands for a plain reset.
        colours.colour_codes[0] = "0";
    }
    void TearDown() override {
        session.graphics_on = false;
        colours.colour_codes[0] = "0";
    }
    testing::text_capture screen{std_output, shown};
};

TEST_F(ColourTest, WithoutGraphicsEveryColourIsEmpty) {
    session.graphics_on = false;
    EXPECT_EQ(colour_red(), "");
    EXPECT_EQ(colours.current_colour, "");
    EXPECT_EQ(colour_by_index(0), "");
    EXPECT_EQ(at_x_colour("@X1F"), "");
    EXPECT_EQ(colours.current_colour, "");
    send_default_colour();
    EXPECT_EQ(shown, "");

    session.graphics_on = true;
    EXPECT_EQ(colour_red(), "\033[0;1;31m");
    EXPECT_EQ(colours.current_colour, "\033[0;1;31m");
    // The record was already empty in the first half. Here it holds red, so this shows that a
    // colour call without graphics also clears the record.
    session.graphics_on = false;
    EXPECT_EQ(colour_cyan(), "");
    EXPECT_EQ(colours.current_colour, "");
}

TEST_F(ColourTest, NamedColours) {
    // Each function is called through a pointer and must both return its sequence and record it.
    // Gray is the bare reset, with no bold and no colour number.
    struct {
        str<20> (*op)();
        const char* sequence;
    } cases[] = {
        {colour_red, "\033[0;1;31m"},     {colour_green, "\033[0;1;32m"},
        {colour_yellow, "\033[0;1;33m"},  {colour_blue, "\033[0;1;34m"},
        {colour_magenta, "\033[0;1;35m"}, {colour_cyan, "\033[0;1;36m"},
        {colour_white, "\033[0;1;37m"},   {colour_gray, "\033[0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op(), c.sequence);
        EXPECT_EQ(colours.current_colour, c.sequence);
    }
}

TEST_F(ColourTest, AtXCodes) {
    // The first digit is the background, the second the foreground, in PC colour order. In "@XCE",
    // C is red (41) with the high bit as blink (5), and E is yellow (33) with the high bit as bold
    // (1). Foreground 7 and background 0 add no number because the leading 0 has reset to them, so
    // "@X1F" is only 0;1;44.
    struct {
        const char* code;
        const char* sequence;
    } cases[] = {
        {"@X0E", "\033[0;1;33m"},      {"@X1F", "\033[0;1;44m"}, {"@X8C", "\033[0;1;31;5m"},
        {"@XCE", "\033[0;1;33;5;41m"}, {"@X07", "\033[0m"},      {"@X70", "\033[0;30;47m"},
        {"@XF0", "\033[0;30;5;47m"},   {"@X47", "\033[0;41m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(at_x_colour(c.code), c.sequence);
        EXPECT_EQ(colours.current_colour, c.sequence);
    }
    // The longest sequence has 14 characters.
    EXPECT_EQ(at_x_colour("@XFE").size(), 14u);
}

TEST_F(ColourTest, InvalidAtXDigitsBuildNothing) {
    colours.current_colour = "\033[0;1;32m";
    // Hex digits must be upper case, so "a1" is refused too, and "@X" has no digits at all. Unlike
    // a call without graphics, a refused code leaves the last colour as it was.
    for (const char* code : {"@X1g", "@Xa1", "@X!1", "@X"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(at_x_colour(code), "");
        EXPECT_EQ(colours.current_colour, "\033[0;1;32m");
    }
}

TEST_F(ColourTest, AtX00SavesAndAtXFFRestores) {
    // Before any save the saved attribute is 0: black on black.
    EXPECT_EQ(at_x_colour("@XFF"), "\033[0;30m");

    console_set_attribute(0x1E);
    colours.current_colour = "\033[0;1;32m";
    // @X00 takes the attribute from the console, not from the last colour, and so it returns
    // nothing and leaves the record alone.
    EXPECT_EQ(at_x_colour("@X00"), "");
    EXPECT_EQ(colours.current_colour, "\033[0;1;32m");
    EXPECT_EQ(saved_attr, 0x1E);
    // The console and the last colour both change before the restore, so the result can come only
    // from the saved 0x1E: yellow (1;33) on blue (44).
    console_set_attribute(0x4F);
    at_x_colour("@X70");
    EXPECT_EQ(at_x_colour("@XFF"), "\033[0;1;33;44m");
    // TearDown does not reset the console attribute, so the test does it itself.
    console_set_attribute(0x07);
}

TEST_F(ColourTest, DefaultColourAndClearToEol) {
    colours.colour_codes[0] = "0;1;32";
    send_default_colour();
    EXPECT_EQ(shown, "\033[0;1;32m");
    shown.clear();
    // Unlike the colours, the erase sequence is sent without graphics as well.
    session.graphics_on = false;
    clear_to_eol();
    EXPECT_EQ(shown, "\033[K");
}

}  // namespace
}  // namespace mardux
