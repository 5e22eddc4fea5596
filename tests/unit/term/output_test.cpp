// The output core: the channels of put_text in their order (the debug log and
// a printer are real files in a temporary directory, the local screen is
// captured from std_output), current_line, the keyboard poll with its key
// codes, the abort echo, and the thin variants around put_text.
#include "term/output.h"
#include "term/debug_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "comm/console.h"
#include "comm/key_input.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "term/colour.h"
#include "term/prompt.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

std::string shown;  // what reached std_output

// A whole file as bytes (unit/support/temp_dir.h).
constexpr auto& file_text = testing::file_bytes;

class OutputTest : public testing::TempDirTest {
  protected:
    OutputTest() : TempDirTest("mdxout") {}
    void SetUp() override {
        TempDirTest::SetUp();
        std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
        std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
        std::memcpy(caller.pcb_sys.rec.printer_flag, " 0", 2);
        std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
        session.local_session = true;
        session.graphics_on = false;
        session.debug_log_open = false;
        session.session_ended = false;
        io.printer_echo = false;
        board.printer_port = 0;
        io.line_count = 0;
        io.current_line.clear();
        io.pending_keys.clear();
        colours.colour_codes[0] = "0";
        session.user_full_name = "JOHN DOE";
        pc::keyboard_clear();
        pc::env_unset("ZULTRNS");
        pc::env_unset("ZULPRN1");
        shown.clear();
    }
    void TearDown() override {
        if (session.debug_log_open) close_text(debug_log);
        session.debug_log_open = false;
        pc::fault_clear();
        pc::keyboard_clear();
        pc::env_unset("ZULTRNS");
        pc::env_unset("ZULPRN1");
        io.printer_echo = false;
        board.printer_port = 0;
        io.line_count = 0;
        TempDirTest::TearDown();
    }
    void open_debug(const fs::path& p) {
        assign_text(debug_log, p.string());
        ASSERT_EQ(rewrite_text(debug_log), 0);
        session.debug_log_open = true;
    }
    testing::text_capture screen{std_output, shown};
};

TEST_F(OutputTest, EmptyTextOnlyPollsTheKeyboard) {
    pc::keyboard_feed("x");
    io.current_line = "kept";
    put_text("");
    EXPECT_EQ(io.pending_keys, "x");
    EXPECT_EQ(shown, "");
    EXPECT_EQ(io.current_line, "kept");
    EXPECT_EQ(io.line_count, 0);
}

TEST_F(OutputTest, EmptyTextEchoesAPendingAbort) {
    io.line_count = 9000;
    put_text("");
    EXPECT_EQ(shown, "^K\r\n");
    EXPECT_EQ(io.line_count, 2001);
}

TEST_F(OutputTest, LocalControlKAbortsAndTheNextOutputEchoesIt) {
    io.pending_keys = "ab";
    pc::keyboard_feed("\x0b");
    put_text("one");
    EXPECT_EQ(io.line_count, 9000);
    EXPECT_EQ(io.pending_keys, "");
    put_text("two");
    EXPECT_EQ(shown, "one^K\r\ntwo");
    EXPECT_EQ(io.line_count, 2001);
}

TEST_F(OutputTest, PolledKeysAndTheirCodes) {
    pc::keyboard_feed("\xe3");  // 227, the lost-caller code, is not a key
    put_text("a");
    EXPECT_EQ(io.pending_keys, "");
    // One key per call.
    pc::keyboard_feed("yz");
    put_text("b");
    EXPECT_EQ(io.pending_keys, "y");
    put_text("c");
    EXPECT_EQ(io.pending_keys, "yz");
    // A full queue drops the key instead of growing.
    io.pending_keys = std::string(128, 'k');
    pc::keyboard_feed("q");
    put_text("d");
    EXPECT_EQ(io.pending_keys.size(), 128u);
    EXPECT_EQ(io.pending_keys.view().find('q'), std::string_view::npos);
    EXPECT_EQ(pc::keyboard_queued(), 0);
}

TEST_F(OutputTest, CurrentLineFollowsTheOutput) {
    put_text("abc");
    put_text("def");
    EXPECT_EQ(io.current_line, "abcdef");
    put_text("\rxyz");  // a text that begins with CR starts the line afresh
    EXPECT_EQ(io.current_line, "");
    new_line();
    EXPECT_EQ(io.current_line, "\n");
    EXPECT_EQ(io.line_count, 1);
    for (int i = 0; i < 30; ++i)
        put_text("0123456789");
    EXPECT_EQ(io.current_line.size(), 255u);
}

TEST_F(OutputTest, BellWithTheAlarmOffReachesOnlyTheCaller) {
    open_debug(dir / "DEBUG.OUT");
    std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, " 0", 2);
    put_text("\aHi");
    put_text("\a");
    EXPECT_EQ(shown, "Hi");
    EXPECT_EQ(io.current_line, "Hi");
    close_text(debug_log);
    session.debug_log_open = false;
    // The debug log is written before the bell is dropped, as the caller's line is.
    EXPECT_EQ(file_text(dir / "DEBUG.OUT"), "\aHi\a");

    std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
    shown.clear();
    ring_bell();
    EXPECT_EQ(shown, "\a");
}

TEST_F(OutputTest, DisplayFlagOffKeepsCurrentLine) {
    std::memcpy(caller.pcb_sys.rec.display_flag, " 0", 2);
    put_text("hidden");
    EXPECT_EQ(shown, "");
    EXPECT_EQ(io.current_line, "hidden");
}

TEST_F(OutputTest, DebugLogGetsEveryTextWithoutLineEnds) {
    open_debug(dir / "DEBUG.OUT");
    show_line("Hello");
    put_text("x");
    close_text(debug_log);
    session.debug_log_open = false;
    EXPECT_EQ(file_text(dir / "DEBUG.OUT"), "Hello\r\nx");
}

TEST_F(OutputTest, PrinterGetsTheTextAndATimeOutStopsIt) {
    const fs::path printer = dir / "PRN";
    pc::env_set("ZULPRN1", printer.string());
    board.printer_port = 1;
    io.printer_echo = true;
    put_text("abc");
    put_text("de");
    EXPECT_EQ(file_text(printer), "abcde");
    EXPECT_TRUE(io.printer_echo);

    // A character that the printer does not take is the time-out.
    pc::fault_set(pc::fault_op::write, 3, pc::fault_kind::short_write);
    std::memcpy(caller.pcb_sys.rec.printer_flag, "-1", 2);
    put_text("fghij");
    pc::fault_clear();
    EXPECT_EQ(file_text(printer), "abcdefg");
    EXPECT_FALSE(io.printer_echo);
    EXPECT_EQ(std::string(caller.pcb_sys.rec.printer_flag, 2), " 0");
    EXPECT_EQ(shown, "abcdefghij");  // the screen is not affected

    // No printer named: no printer answers.
    pc::env_unset("ZULPRN1");
    io.printer_echo = true;
    put_text("k");
    EXPECT_FALSE(io.printer_echo);
    // Printer port 0: nothing is printed and nothing is turned off.
    board.printer_port = 0;
    io.printer_echo = true;
    put_text("l");
    EXPECT_TRUE(io.printer_echo);
}

TEST_F(OutputTest, TranslationTraceNeedsThreeCharacters) {
    pc::env_set("ZULTRNS", "oN");
    show_text("Hi");
    EXPECT_EQ(shown, "Hi");
    shown.clear();
    show_text("abc");
    EXPECT_EQ(shown, "{abc}\r\nabc");
    shown.clear();
    // The trace shows the text before its macros are expanded.
    show_macro_text("$NAME$");
    EXPECT_EQ(shown, "{$NAME$}\r\nJOHN DOE");
    pc::env_set("ZULTRNS", "ONE");
    shown.clear();
    show_text("abc");
    EXPECT_EQ(shown, "abc");
}

TEST_F(OutputTest, ShowVariants) {
    show_macro_line("Hello $NAME$");
    EXPECT_EQ(shown, "Hello JOHN DOE\r\n");
    EXPECT_EQ(io.line_count, 1);
    shown.clear();
    show_line("$NAME$");  // show_text does no macros
    EXPECT_EQ(shown, "$NAME$\r\n");
    EXPECT_EQ(io.line_count, 2);
}

TEST_F(OutputTest, EraseLineForms) {
    put_text("hello");
    shown.clear();
    erase_line(0);
    EXPECT_EQ(shown, "\r     \r");
    put_text("abc");
    shown.clear();
    erase_line(4);
    EXPECT_EQ(shown, "\r       \r");
    // The blanks are capped at 255.
    for (int i = 0; i < 26; ++i)
        put_text("0123456789");
    shown.clear();
    erase_line(200);
    EXPECT_EQ(shown, "\r" + std::string(255, ' ') + "\r");

    session.graphics_on = true;
    put_text("hello");
    shown.clear();
    erase_line(0);
    EXPECT_EQ(shown, "\r\033[K\033[0m");
}

TEST_F(OutputTest, PutSpaces) {
    pc::keyboard_feed("x");
    put_spaces(0);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(io.pending_keys, "");  // not even the keyboard is polled
    put_spaces(3);
    put_space();
    EXPECT_EQ(shown, "    ");
    EXPECT_EQ(io.pending_keys, "x");
    put_spaces(255);
    EXPECT_EQ(shown.size(), 259u);
}

TEST_F(OutputTest, ReachesTheScreenThroughTheInterpreter) {
    pc::screen_reset(25);
    pc::screen_set_monochrome(false);
    console_init();
    console_caller_window(caller_rows);
    session.graphics_on = true;
    show_macro_line("$RED$Red$DEFAULT$ plain");
    EXPECT_EQ(console_where_y(), 2);
    EXPECT_EQ(pc::screen_row_text(1), "Red plain");
    EXPECT_EQ(pc::screen_cell(1, 1).attr, 0x0C);
    EXPECT_EQ(pc::screen_cell(5, 1).attr, 0x07);
}

}  // namespace
}  // namespace mardux
