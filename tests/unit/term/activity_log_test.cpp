// The activity log against a real caller log in a temporary directory: lines
// of exactly 64 bytes, appended before a trailing Ctrl-Z, macros expanded,
// nothing logged without a caller log, and the printed copy.
#include "term/activity_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "comm/console.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "term/output.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

std::string shown;  // what reached std_output

// Whole files as bytes (unit/support/temp_dir.h).
constexpr auto& file_text = testing::file_bytes;
constexpr auto& write_file = testing::write_bytes;

// Builds the record the log should hold: 62 characters of text plus CR LF make 64 bytes. "Short",
// for example, gets 57 blanks after it. Longer text would be cut at 62, since resize works both
// ways.
std::string padded(std::string s) {
    s.resize(62, ' ');
    return s + "\r\n";
}

// The log settings live in the globals caller, board, session and io, so SetUp gives them known
// values before each test and TearDown undoes the settings that could disturb later tests.
class ActivityLogTest : public testing::TempDirTest {
  protected:
    ActivityLogTest() : TempDirTest("mdxlog") {}
    void SetUp() override {
        // A fixed clock makes the date and time macros predictable: 5 March 1993, 09:04 is
        // expected as "03-05-93" and "09:04".
        pc::test_clock_set({1993, 3, 5, 9, 4, 0, 0});
        TempDirTest::SetUp();
        // Only the path is made here. The file does not exist until a test writes or logs to it,
        // which AMissingLogIsCreated depends on.
        log_path = dir / "CALLER3";
        dos_file_init();
        // The record holds its flags as two-character text, "-1" for on and " 0" for off. They are
        // copied with memcpy so that no terminating NUL spills into the next field.
        std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
        std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
        std::memcpy(caller.pcb_sys.rec.printer_flag, " 0", 2);
        savestr(board.caller_log, log_path.string());
        session.local_session = true;
        session.graphics_on = true;
        session.debug_log_open = false;
        io.printer_echo = false;
        board.printer_port = 0;
        io.line_count = 0;
        io.current_line.clear();
        shown.clear();
    }
    void TearDown() override {
        freestr(board.caller_log);
        session.graphics_on = false;
        board.printer_port = 0;
        pc::env_unset("ZULPRN2");
        pc::test_clock_off();
        TempDirTest::TearDown();
    }
    fs::path log_path;
    testing::text_capture screen{std_output, shown};
};

TEST_F(ActivityLogTest, LinesAreSixtyFourBytesBeforeATrailingCtrlZ) {
    const std::string old = padded("An earlier line");
    // The expected text holds no 0x1a, so the first new line has to take the place of the mark
    // instead of following it.
    write_file(log_path, old + "\x1a");
    log_line("Short");
    log_line(std::string(70, 'L'));
    const std::string text = file_text(log_path);
    EXPECT_EQ(text, old + padded("Short") + std::string(62, 'L') + "\r\n");
    EXPECT_EQ(text.size(), 3u * 64);
}

TEST_F(ActivityLogTest, AMissingLogIsCreated) {
    log_line("First");
    EXPECT_EQ(file_text(log_path), padded("First"));
}

TEST_F(ActivityLogTest, EventIsShownInWhiteAndLoggedIndented) {
    log_event("Carrier Lost ...", true);
    EXPECT_EQ(shown, "\033[0;1;37mCarrier Lost ...\r\n");
    EXPECT_EQ(file_text(log_path), padded("      Carrier Lost ..."));
    // Only the screen capture is emptied. The log keeps its first line, so the later check expects
    // both lines.
    shown.clear();
    log_event("Quietly", false);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(file_text(log_path), padded("      Carrier Lost ...") + padded("      Quietly"));
}

TEST_F(ActivityLogTest, MacrosAreExpandedBeforeTheLineIsCut) {
    log_line("@SYSDATE@ (@SYSTIME@) SYSOP (Local)");
    EXPECT_EQ(file_text(log_path), padded("03-05-93 (09:04) SYSOP (Local)"));
}

TEST_F(ActivityLogTest, AnActingMacroInALoggedNameActs) {
    std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
    // $NAME$ brings in a name that holds a macro itself. Its @BEEP@ must ring the bell on the
    // screen and leave only "BOB" in the log.
    session.user_full_name = "@BEEP@BOB";
    log_line("$NAME$ Off Normally");
    EXPECT_EQ(shown, "\a");
    EXPECT_EQ(file_text(log_path), padded("BOB Off Normally"));
}

TEST_F(ActivityLogTest, EventTextIsCutTo128) {
    log_event(std::string(200, 'e'), true);
    EXPECT_EQ(shown, "\033[0;1;37m" + std::string(128, 'e') + "\r\n");
    // The log has its own limit: six blanks of indent and 56 letters fill the 62 characters.
    EXPECT_EQ(file_text(log_path), "      " + std::string(56, 'e') + "\r\n");
}

TEST_F(ActivityLogTest, NothingIsLoggedWithoutACallerLog) {
    freestr(board.caller_log);
    log_event("Before PCBOARD.DAT", true);
    EXPECT_EQ(shown, "\033[0;1;37mBefore PCBOARD.DAT\r\n");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ActivityLogTest, PrinterFlagPrintsEachLine) {
    const fs::path printer = dir / "LPT2";
    // Port 2 is printed through the path in ZULPRN2, so an ordinary file can stand for the
    // printer.
    pc::env_set("ZULPRN2", printer.string());
    board.printer_port = 2;
    std::memcpy(caller.pcb_sys.rec.printer_flag, "-1", 2);
    log_line("Printed");
    // The printed copy ends right after the text, while the log line is filled up with blanks.
    EXPECT_EQ(file_text(printer), "Printed\r\n");
    EXPECT_EQ(file_text(log_path), padded("Printed"));

    // A printer that does not answer turns the flag off.
    pc::env_unset("ZULPRN2");
    log_line("Lost");
    EXPECT_EQ(std::string(caller.pcb_sys.rec.printer_flag, 2), " 0");
    EXPECT_EQ(file_text(printer), "Printed\r\n");
}

}  // namespace
}  // namespace mardux
