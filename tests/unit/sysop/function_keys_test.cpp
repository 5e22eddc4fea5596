// Sysop function keys on the headless console under the test clock: the flag
// toggles, the local display switch, the time credit with and without a coming
// event, the function-key texts as typed keys, the status-line form each key
// leaves, the automatic disconnect and the memory line.
#include "sysop/function_keys.h"
#include "term/debug_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "sys/fatal.h"
#include "sysop/status_line.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;

// Scan codes as sysop_function_key takes them. The shifted function keys are consecutive: Shift-F3
// is 0x54 + 2 = 0x56 and Shift-F10 is 0x54 + 9 = 0x5D.
constexpr uint8_t key_f1 = 0x3B, key_f3 = 0x3D, key_f4 = 0x3E, key_f7 = 0x41, key_f8 = 0x42,
                  key_f9 = 0x43, key_up = 0x48, key_down = 0x50, key_home = 0x47, key_pgup = 0x49,
                  key_pgdn = 0x51, key_alt_b = 0x30, key_alt_f = 0x21, key_alt_n = 0x31,
                  key_alt_p = 0x19, key_alt_x = 0x2D, key_shift_f1 = 0x54, key_shift_f3 = 0x56,
                  key_shift_f10 = 0x5D;

// The flag fields are two characters wide and lie inside a record with no terminating zero, so the
// length must be given. "-1" means on and " 0" means off.
std::string flag(const char* f) {
    return std::string(f, 2);
}

// Presses keys by calling sysop_function_key directly and checks the shared session, caller and
// screen state. SetUp puts that state into a known form with no event limits, so the minutes in
// the time tests come out exact.
class FunctionKeysTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        savestr(board.caller_log, path("CALLER1"));
        session.connect_speed = "Local";
        session.user_full_name = "JANE ROE";
        session.program_name = "Quorvil";
        time_limits.time_category = '0';
        time_limits.event_notice_pending = false;
        board.event_guard = 0;
        board.event_no_limit = false;
        session.status_form = 0;
    }
    void TearDown() override {
        // The texts are numbered from 1, as the keys are. savestr allocated them, so they are
        // released here for whichever keys a test had set.
        for (int n = 1; n <= 10; ++n)
            freestr(board.function_key_texts[n]);
        board.event_active = false;
        time_limits.event_notice_pending = true;
        // A test that stops between its two Alt-F presses would otherwise leave the capture file
        // open for the next one.
        if (session.debug_log_open) close_debug_log();
        DoorScreenTest::TearDown();
    }
    static void keys(std::vector<uint8_t> scans) {
        for (uint8_t s : scans)
            sysop_function_key(s);
    }
    // Every row of the 25-row screen is blank.
    static bool screen_blank() {
        // Rows are numbered from 1, and the two status rows, 24 and 25, must be blank too.
        for (int r = 1; r <= 25; ++r)
            if (!row(r).empty()) return false;
        return true;
    }
};

TEST_F(FunctionKeysTest, F9TwiceBlanksTheLocalScreenAndBringsItBack) {
    show_line("caller text");
    // The display starts switched on, so the first press turns the flag from "-1" to " 0".
    sysop_function_key(key_f9);
    EXPECT_EQ(flag(caller.pcb_sys.rec.display_flag), " 0");
    EXPECT_TRUE(screen_blank());
    show_line("while the display is off");
    EXPECT_TRUE(screen_blank()) << "output must not reach a switched-off screen";

    sysop_function_key(key_f9);
    EXPECT_EQ(flag(caller.pcb_sys.rec.display_flag), "-1");
    // Switching the display on also redraws both status rows, which the first press had blanked.
    EXPECT_NE(row(24).find("JANE ROE"), std::string::npos);
    EXPECT_NE(row(25).find("(Home)=Help"), std::string::npos);
    show_line("visible again");
    EXPECT_EQ(row(1), "visible again") << "the blanked screen starts again at the top";
}

TEST_F(FunctionKeysTest, FlagKeysToggleTheirFlagOnly) {
    struct {
        uint8_t key;
        // Points into the global caller record, so each case can set and read its flag in place.
        char* flag;
    } cases[] = {{key_f3, caller.pcb_sys.rec.printer_flag},
                 {key_f4, caller.pcb_sys.rec.page_bell_flag},
                 {key_f7, caller.pcb_sys.rec.caller_alarm_flag}};
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        std::memcpy(c.flag, " 0", 2);
        // Copied while the flag is off. After the key has turned it on, it is set back to off
        // before the comparison, so any difference left is in some other field.
        pcboard_sys_record before = caller.pcb_sys.rec;
        sysop_function_key(c.key);
        EXPECT_EQ(flag(c.flag), "-1");
        std::memcpy(c.flag, " 0", 2);
        EXPECT_EQ(std::memcmp(&before, &caller.pcb_sys.rec, sizeof before), 0)
            << "another field changed";
        std::memcpy(c.flag, "-1", 2);
        sysop_function_key(c.key);
        EXPECT_EQ(flag(c.flag), " 0");
        std::memcpy(c.flag, "XY", 2);  // anything but '-' counts as off
        sysop_function_key(c.key);
        EXPECT_EQ(flag(c.flag), "-1");
    }
}

TEST_F(FunctionKeysTest, SysopFlagHoldsTheLastLetterAndTheSameKeyClearsIt) {
    // Two different letters leave the second one, and the same letter twice leaves a blank.
    struct {
        std::vector<uint8_t> keys;
        char expected;
    } cases[] = {{{key_alt_n, key_alt_x}, 'X'},
                 {{key_alt_x, key_alt_x}, ' '},
                 {{key_alt_x, key_alt_n}, 'N'},
                 {{key_alt_n, key_alt_n}, ' '},
                 {{key_alt_x}, 'X'}};
    for (const auto& c : cases) {
        // The previous case may have left a letter, which the same key would clear instead of set.
        caller.pcb_sys.rec.sysop_flag = ' ';
        keys(c.keys);
        EXPECT_EQ(caller.pcb_sys.rec.sysop_flag, c.expected);
    }
}

// Cursor-down takes 5 minutes while at least 5 are left, and otherwise 1: from 5 it goes to 0, but
// from 4 only to 3. Cursor-up adds 5.
TEST_F(FunctionKeysTest, CursorKeysCreditTime) {
    // Minutes left before the key, the key, the credit minutes after it.
    struct {
        int16_t left;
        uint8_t key;
        int16_t credit;
    } cases[] = {
        {3, key_down, -1}, {4, key_down, -1}, {5, key_down, -5}, {7, key_down, -5}, {7, key_up, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        // With no credit carried over from the previous case, time_limit alone gives the minutes
        // left.
        caller.pcb_sys.rec.credit_minutes = 0;
        caller.pcb_sys.rec.time_limit = c.left;
        ASSERT_EQ(time_left(), c.left);  // as every key wait's time check stores it
        sysop_function_key(c.key);
        EXPECT_EQ(caller.pcb_sys.rec.credit_minutes, c.credit);
        EXPECT_EQ(time_left(), c.left + c.credit);
    }
}

TEST_F(FunctionKeysTest, CursorUpIsTakenBackByAComingEvent) {
    board.event_active = true;
    board.event_time = "12:02";
    caller.pcb_sys.rec.time_limit = 60;
    // Confirms that the test clock stands at 12:00, two minutes before the event.
    ASSERT_EQ(minutes_to_event(), 2);
    sysop_function_key(key_up);
    // The credit itself stays recorded. It would make 65 minutes, but the event allows 2, and
    // time_left returns the smaller figure.
    EXPECT_EQ(caller.pcb_sys.rec.credit_minutes, 5);
    EXPECT_EQ(time_left(), 2) << "the event limit must cut the added minutes at once";
}

TEST_F(FunctionKeysTest, ShiftF3TypesTheThirdTextAndACarriageReturn) {
    savestr(board.function_key_texts[3], "FILES");
    // A second text in another slot, so that a key which picked the wrong one would be noticed.
    savestr(board.function_key_texts[1], "OTHER");
    sysop_function_key(key_shift_f3);
    std::string got;
    // Five letters and the carriage return. Reading exactly six lets the last check show that
    // nothing follows.
    for (int i = 0; i < 6; ++i)
        got += char(wait_key());
    EXPECT_EQ(got, "FILES\r");
    EXPECT_TRUE(io.pending_keys.empty());
}

TEST_F(FunctionKeysTest, FunctionKeyTextsReplaceWhatWasPendingAndAreCut) {
    io.pending_keys = "xyz";
    sysop_function_key(key_shift_f10);  // no tenth text
    // The pending "xyz" is gone, and a key without a text still types its carriage return.
    EXPECT_EQ(io.pending_keys.view(), "\r");

    std::string long_text(200, 'A');
    savestr(board.function_key_texts[1], long_text);
    sysop_function_key(key_shift_f1);
    // Of the 200 letters 128 are kept, and the carriage return is cut off with the rest, so the
    // caller has to press Enter.
    EXPECT_EQ(io.pending_keys.view(), std::string(128, 'A'));
}

TEST_F(FunctionKeysTest, HomeShowsTheKeyHelpAndAnyOtherKeyTheNormalForm) {
    sysop_function_key(key_home);
    EXPECT_EQ(session.status_form, 1);
    EXPECT_NE(row(24).find("Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On"),
              std::string::npos);
    EXPECT_NE(row(25).find("F2=Lkout F3=Print F4=Page F5=DOS"), std::string::npos);

    // The cases run in sequence on the same screen. Alt-N comes last because it brings back the
    // normal form, which the two checks after the loop expect.
    struct {
        uint8_t key;
        int form;
    } cases[] = {{key_pgup, 2}, {key_pgdn, 3}, {key_f1, 0},
                 {0x01, 0},     {key_home, 1}, {key_alt_n, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        sysop_function_key(c.key);
        EXPECT_EQ(session.status_form, c.form);
    }
    EXPECT_NE(row(25).find("(Home)=Help"), std::string::npos);
    EXPECT_EQ(row(24).find("N=Next"), std::string::npos);
}

TEST_F(FunctionKeysTest, ControlCodesInTheUserRecordStayOnTheStatusRows) {
    show_line("caller text");
    // Each control code has to become one blank. Sent as they are, they would move the cursor,
    // scroll the window or clear the screen.
    caller.user_rec.comment1.set("one\ntwo\rthree\bfour\x1b[2Jfive\a");
    caller.user_rec.city.set("CITY\n\n");
    for (int form : {0, 3}) {
        SCOPED_TRACE(form);
        draw_status_line(form);
        EXPECT_EQ(row(1), "caller text") << "the caller window neither scrolled nor cleared";
        // One line was shown, so the cursor stood on row 2, and drawing the status rows has to
        // bring it back there.
        EXPECT_EQ(console_where_y(), 2);
    }
    // Form 3 was drawn last, so this is its second row. The escape character is now a blank and
    // the rest of its sequence is plain text.
    EXPECT_NE(row(25).find("C1: one two three four [2Jfive "), std::string::npos) << row(25);

    // The longest numbers make the normal form's second row longer than the
    // screen: it stops at column 79 instead of wrapping and scrolling.
    caller.security_level = 255;
    // The lowest 16-bit value is also the longest, six characters with its sign.
    caller.current_conference = -32768;
    caller.user_rec.times_on = 65535;
    caller.user_rec.uploads = 65535;
    caller.user_rec.downloads = 65535;
    std::memset(caller.user_rec.total_ul_bytes, 0xFF, sizeof caller.user_rec.total_ul_bytes);
    std::memset(caller.user_rec.total_dl_bytes, 0xFF, sizeof caller.user_rec.total_dl_bytes);
    draw_status_line(0);
    EXPECT_EQ(row(1), "caller text");
    EXPECT_LE(row(25).size(), 79u) << row(25);
    // The front of the row is intact, so the cut falls at its end.
    EXPECT_NE(row(25).find("#On=65535  Sec-32768=255"), std::string::npos) << row(25);
}

TEST_F(FunctionKeysTest, EveryKeyResetsTheInputErrorCount) {
    // Starts above 0, since a count that was already 0 would pass without any reset.
    answer_checks.input_error_count = 3;
    sysop_function_key(key_f1);
    EXPECT_EQ(answer_checks.input_error_count, 0);
}

TEST_F(FunctionKeysTest, F8LogsWithoutShowingShowsTheDumpFileAndEndsTheSession) {
    put("ZULDUMP", "Bye from the sysop\r\n");
    sysop_function_key(key_f8);
    EXPECT_TRUE(session.session_ended);
    // The disconnect message goes to the log only; the caller gets the text of the ZULDUMP file
    // instead.
    EXPECT_EQ(sent().find("Automatic Disconnect"), std::string::npos);
    EXPECT_NE(sent().find("Bye from the sysop"), std::string::npos);
    std::string log = get("CALLER1");
    // The whole log is one entry of 64 bytes. The next check covers its first 37: six blanks and
    // the 31 characters of the message.
    ASSERT_EQ(log.size(), 64u);
    EXPECT_EQ(log.substr(0, 37), "      Automatic Disconnect Completed!");
    // With the session ended, waiting for a key returns this code at once and not a typed
    // character.
    EXPECT_EQ(wait_key(), lost_key_code);
}

// Showing the dump file must not use up or clear the answers the caller has stacked on one line.
TEST_F(FunctionKeysTest, F8KeepsTheWaitingAnswers) {
    put("ZULDUMP", "dump\r\n");
    io.stacked_line = "Q NEXT";
    sysop_function_key(key_f8);
    EXPECT_EQ(io.stacked_line.view(), "Q NEXT");
}

TEST_F(FunctionKeysTest, AltPPrintsAndStopsColourCodes) {
    session.graphics_on = true;
    caller.pcb_sys.rec.graphics_letter = 'Y';
    sysop_function_key(key_alt_p);
    // Switching the printer on also turns graphics off, in the session and in the caller record,
    // so the printout is free of colour codes.
    EXPECT_TRUE(io.printer_echo);
    EXPECT_FALSE(session.graphics_on);
    EXPECT_EQ(caller.pcb_sys.rec.graphics_letter, 'N');
    session.graphics_on = true;  // switching the printer off leaves graphics alone
    sysop_function_key(key_alt_p);
    EXPECT_FALSE(io.printer_echo);
    EXPECT_TRUE(session.graphics_on);
}

TEST_F(FunctionKeysTest, AltFOpensAndClosesTheCaptureFile) {
    session.debug_log_name = path("CAPTURE");
    sysop_function_key(key_alt_f);
    EXPECT_TRUE(session.debug_log_open);
    show_line("captured");
    // Closed before the file is read, because text written to it may still be in the buffer until
    // then.
    sysop_function_key(key_alt_f);
    EXPECT_FALSE(session.debug_log_open);
    EXPECT_NE(get("CAPTURE").find("captured\r\n"), std::string::npos);
}

TEST_F(FunctionKeysTest, AltBWritesTheMemoryLineToTheLocalScreen) {
    sysop_function_key(key_alt_b);
    // The sizes depend on the run, so any digits pass for them, while the counts after B, R, T and
    // L must be 0.
    static const std::regex line(R"(\[A\d+/B0/R0/T0/L0\]\d+/\d+\r\n)");
    EXPECT_TRUE(std::regex_search(sent(), line)) << sent();
    // The screen row has no line end, so the pattern is anchored at both ends to show that nothing
    // else is on the row.
    EXPECT_TRUE(std::regex_search(row(1), std::regex(R"(^\[A\d+/B0/R0/T0/L0\]\d+/\d+$)")))
        << row(1);
}

TEST_F(FunctionKeysTest, AKeyTypedDuringOutputActsAtOnce) {
    caller.pcb_sys.rec.sysop_flag = ' ';
    type("\033x");  // Alt-X as a terminal sends it
    pc::keyboard_flush();
    // Nothing here waits for a key, so it must be the output itself that looks at the keyboard and
    // acts on Alt-X.
    show_text("some output");
    EXPECT_EQ(caller.pcb_sys.rec.sysop_flag, 'X');
    EXPECT_TRUE(io.pending_keys.empty()) << "a sysop key never reaches the caller's input";
}

}  // namespace
}  // namespace mardux
