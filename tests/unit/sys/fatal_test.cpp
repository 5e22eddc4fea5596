// The fatal path and the fail-stop operations, in death tests whose child
// leaves "$door.err" behind in a temporary directory; the record transfers
// as a table; the debug log, the input-error count and the time warning.
#include "sys/fatal.h"
#include "term/debug_log.h"
#include "term/fatal_report.h"
#include "term/line_input.h"
#include "term/pager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "comm/comm.h"
#include "comm/fossil.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/start_up.h"
#include "door/users.h"
#include "platform/keyboard.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "sys/utils.h"
#include "term/macros.h"
#include "unit/support/board_dir.h"
#include "unit/support/fossil_caller.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::screen_text;

// Code expected to end the door runs inside EXPECT_EXIT, in a child process. What that child
// changes in memory is lost to the test, so results are checked through its exit code and the
// files it leaves. State the child needs, such as names, faults and the open line, has to be set
// before the death statement or within it.
class FatalTest : public BoardDirTest {
  protected:
    void SetUp() override {
        BoardDirTest::SetUp();
        start_door_here();
        session.local_session = true;
    }
    // The debug log is closed before the base class tears down, because one test opens it on a
    // file under path(). Freeing board.caller_log drops the name the first test stored. A null
    // heap string is accepted by freestr, so tests that never set it need no special case.
    void TearDown() override {
        close_debug_log();
        freestr(board.caller_log);
        BoardDirTest::TearDown();
    }
    // Three 400-byte records: record i filled with the letter 'A' + i.
    std::string three_records() {
        std::string s;
        for (int i = 0; i < 3; ++i)
            s += std::string(400, char('A' + i));
        return s;
    }
};

TEST_F(FatalTest, FatalExitWritesTheErrorLogAndEnds99) {
    session.program_name = "Quorvil";
    caller.pcb_sys.rec.full_name.set("JOHN CALLER");
    session.user_full_name = "JOHN CALLER";
    savestr(board.caller_log, path("CALLER"));
    // The parameter replaces $3$ in the message, so both the error log and the caller log must
    // show X.DAT rather than the macro.
    msg.param3 = "X.DAT";
    EXPECT_EXIT(fatal_exit("Error: [42] Can't open: $3$"), ::testing::ExitedWithCode(99), "");
    std::string err = door_err();
    EXPECT_EQ(err.substr(0, err.find("\r\n")).find("03-15-24"), 0u) << err;
    EXPECT_NE(err.find(" in Quorvil 3.44 of 11-11-92\r\n Error: [42] Can't open: X.DAT\r\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "two lines per fatal error";
    std::string log = get("CALLER");
    // Six spaces of indent and 29 characters of message make 35. The whole caller log is then 64
    // bytes, so the remaining 29 are checked only by count.
    EXPECT_EQ(log.substr(0, 35), "      Error: [42] Can't open: X.DAT");
    EXPECT_EQ(log.size(), 64u);
}

TEST_F(FatalTest, ErrorLogAppendedNotReplaced) {
    put("$door.err", "old entry\r\n\x1a");
    EXPECT_EXIT(fatal_error("first"), ::testing::ExitedWithCode(99), "");
    std::string err = door_err();
    EXPECT_EQ(err.substr(0, 11), "old entry\r\n") << "appended before the Ctrl-Z";
    EXPECT_NE(err.find("\r\n Error: first\r\n"), std::string::npos);
}

// A joined path one character past path_max is never cut to another file's
// name: the door ends, naming the path's beginning.
TEST_F(FatalTest, JoinsPastThePathLimitEndTheDoor) {
    // The prefix has 22 characters, so deep has 238. make_path adds a separator and the 11 of
    // PCBOARD.DAT, giving exactly 250, while join_path3 adds no separator of its own: 238 + 4 + 8
    // is 250 too. The 12-character $$LOGOFF.BAT and the pair of 2 + 11 characters each give 251,
    // one too many.
    const std::string deep = "/home/bbs/boards/main/" + std::string(216, 'd');
    EXPECT_EQ(make_path(deep, "PCBOARD.DAT").size(), size_t(path_max));
    EXPECT_EQ(join_path3(deep, "\\PCB", "OARD.DAT").size(), size_t(path_max));
    EXPECT_EQ(checked_path(std::string(path_max, 'x')).size(), size_t(path_max));
    // The message quotes the first 60 characters of the path, here the 22 of the prefix and 38 of
    // the d's, followed by three dots.
    const std::string expected =
        "\r\n Error: Path longer than 250 characters: /home/bbs/boards/main/" +
        std::string(38, 'd') + "...\r\n";
    EXPECT_EXIT(make_path(deep, "$$LOGOFF.BAT"), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(expected), std::string::npos) << door_err();
    // The error log is appended to, so the first entry must go or it would satisfy the next search
    // by itself.
    fs::remove(dir / "$door.err");
    EXPECT_EXIT(join_path3(deep, "/X", "PCBOARD.DAT"), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(expected), std::string::npos) << door_err();
}

// Headless and with no caller (as here), nobody reads the screen: no pause.
TEST_F(FatalTest, ScreenShowsHeadingMessageAndNoPauseForNobody) {
    testing::collect_std_output(true);
    session.program_name = "Zimbrel";
    EXPECT_EXIT(fatal_error("shown"), ::testing::ExitedWithCode(99), "");
    std::string screen = screen_file_text();
    EXPECT_EQ(screen.substr(0, 4), "\a\a\r\n");
    size_t heading = screen.find(" in Zimbrel 3.44 of 11-11-92\r\n");
    size_t message = screen.find("Error: shown");
    EXPECT_NE(heading, std::string::npos) << screen;
    // A message that was not found would be npos, the largest size_t, and would pass this
    // comparison; the check after it rules that out.
    EXPECT_LT(heading, message);
    EXPECT_NE(message, std::string::npos) << screen;
    EXPECT_EQ(screen.find("(15 second delay)"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Fatal Error!"), std::string::npos) << "a local session has no caller";
}

// A caller on the line: 03h answers the carrier, 1Ch initialises, the rest takes and
// gives nothing.
bool line_carrier = true;
// Stands in for the FOSSIL driver behind interrupt 14h. The function number is in the high byte of
// AX and the answer goes back in AX. Initialising returns the signature 1954h, a send (0Bh)
// reports the character accepted, and a read (20h) returns FFFFh for no character waiting.
void caller_line_int14(pc::int14_regs& r, uint8_t* es_di) {
    switch (r.ax >> 8) {
        case 0x1C:
            r.ax = 0x1954;
            break;
        case 0x03:
            // Bit 7 of the low byte is carrier detect, so the status is 2088h with a caller and
            // 2008h without. The 20h in the high byte says there is room for output, and the clear
            // bit 0 there says no input is waiting.
            r.ax = uint16_t(0x2008 | (line_carrier ? 0x80 : 0));
            break;
        case 0x0B:
            r.ax = 1;
            break;
        case 0x20:
            r.ax = 0xFFFF;
            break;
        case 0x1B: {
            fossil_info_record info = {};
            // Free space equal to the size reports both buffers as empty, so no input is pending
            // and no output is left to drain.
            info.in_size = info.in_free = 512;
            info.out_size = info.out_free = 1024;
            std::memcpy(es_di, &info, sizeof info);
            break;
        }
        default:
            break;
    }
}

// The pause is for someone to read: a caller on an open line (or the sysop at a
// console terminal, which the end-to-end tests show); a line whose caller has gone
// has nobody.
TEST_F(FatalTest, PausesOnlyForACallerOnTheLine) {
    // The first row has carrier but no open line, the last an open line without carrier. Neither
    // may pause, so the pause needs both conditions together.
    struct {
        const char* what;
        bool line_open;
        bool carrier;
        bool paused;
    } cases[] = {
        {"no line opened yet", false, true, false},
        {"a caller on the line", true, true, true},
        {"the caller gone", true, false, false},
    };
    pc::int14_handler old = pc::int14_set_vector(caller_line_int14);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no screen file, so a pause shown in an earlier case cannot be
        // found again in a later one.
        fs::remove(dir / testing::screen_file());
        testing::collect_std_output(true);
        testing::fossil_caller_on_com1();
        line_carrier = c.carrier;
        if (c.line_open) comm_open();
        EXPECT_EXIT(fatal_error("read me"), ::testing::ExitedWithCode(99), "");
        // The child ended with its own copy of the line state. The line opened in this process is
        // still open and must be closed here, or the next case would not start from a closed one.
        comm_close();
        const std::string screen = screen_file_text();
        const size_t message = screen.find("Error: read me");
        const size_t pause = screen.find("(15 second delay) Press (Enter): \a\a");
        EXPECT_NE(message, std::string::npos) << screen;
        EXPECT_EQ(pause != std::string::npos, c.paused) << screen;
        if (c.paused) {
            EXPECT_LT(message, pause);
        }
    }
    pc::int14_set_vector(old);
    session.local_session = true;
    board.com_port = 0;
}

// The heading names the node once PCBOARD.DAT has given its number, and nothing before.
TEST_F(FatalTest, HeadingNamesTheNodeOrNothing) {
    struct {
        const char* node;  // nullptr: PCBOARD.DAT not read
        const char* shown;
    } cases[] = {{nullptr, " SYSOP in "}, {"  ", " SYSOP in "}, {"7", " (7) SYSOP in "}};
    session.user_full_name = "SYSOP";
    caller.pcb_sys.rec.full_name.set("SYSOP");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node ? c.node : "none");
        fs::remove(dir / "$door.err");
        // With a null node the heap string stays unset, which differs from the blank string of the
        // second case. It is freed after each case so that no number carries over.
        if (c.node) savestr(board.node_number, c.node);
        EXPECT_EXIT(fatal_error("x"), ::testing::ExitedWithCode(99), "");
        freestr(board.node_number);
        const std::string err = door_err();
        const std::string heading = err.substr(0, err.find("\r\n"));
        EXPECT_NE(heading.find(c.shown), std::string::npos) << heading;
        // Macros are written between dollar signs, so a dollar left in the heading would mean one
        // was printed without being replaced.
        EXPECT_EQ(heading.find('$'), std::string::npos) << heading;
    }
}

TEST_F(FatalTest, CallerToldInARemoteSession) {
    testing::collect_std_output(true);
    // The notice to the caller depends on the session not being local; this test itself opens no
    // line.
    session.local_session = false;
    EXPECT_EXIT(fatal_error("x"), ::testing::ExitedWithCode(99), "");
    std::string screen = screen_file_text();
    EXPECT_NE(screen.find("Fatal Error!  Returning to system..."), std::string::npos) << screen;
}

TEST_F(FatalTest, PauseLastsFifteenSecondsOrUntilALocalKey) {
    int32_t start = pc::ms_since_midnight();
    pause_before_exit();
    // The clock counts from midnight and starts again there, so the difference is only meaningful
    // while the wait stays within one day.
    int32_t waited = pc::ms_since_midnight() - start;
    EXPECT_GE(waited, 15000);
    EXPECT_LT(waited, 17000);
    EXPECT_NE(screen_text().find("(15 second delay) Press (Enter): \a\a"), std::string::npos);

    // A key queued beforehand ends the pause at once. The pause only looks at the queue, so the
    // key is still there afterwards and has to be cleared by the test.
    pc::keyboard_feed("x");
    start = pc::ms_since_midnight();
    pause_before_exit();
    EXPECT_LT(pc::ms_since_midnight() - start, 100);
    EXPECT_EQ(pc::keyboard_queued(), 1) << "the key is not read";
    pc::keyboard_clear();
}

TEST_F(FatalTest, RecordTransferTable) {
    // The file holds three records, so index 3 is the end and not yet beyond it. A write there
    // appends, while a read seeks to 3 * 400 = 1,200 and gets N=0, which is a read failure. Index
    // 4 is past the count and is refused in both directions with its own message.
    struct {
        const char* what;
        bool write;
        uint16_t index;
        const char* error;  // nullptr: the transfer works
    } cases[] = {
        {"read the third record", false, 2, nullptr},
        {"read at the count: nothing read", false, 3,
         " Error: READ FAILURE, FN=$F B=400 N=0 P=1,200"},
        {"read beyond the end", false, 4, " Error: ATTEMPTED READ BEYOND EOF, FN=$F N=4 EOF=3"},
        {"write the first record", true, 0, nullptr},
        {"write at the count appends", true, 3, nullptr},
        {"write beyond the end", true, 4, " Error: ATTEMPTED WRITE BEYOND EOF, FN=$F N=4 EOF=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("RECS", three_records());
        fs::remove(dir / "$door.err");
        char buf[400];
        // The records hold only A, B and C, so a z shows exactly where a write landed, and a z
        // left in the buffer shows that a read did not fill it.
        std::memset(buf, 'z', sizeof buf);
        auto transfer = [&] {
            if (c.write) {
                write_record(path("RECS"), c.index, buf, 400);
            } else {
                read_record(path("RECS"), c.index, buf, 400);
            }
        };
        // Transfers that should work run in this process, because a buffer filled in a death
        // test's child could not be inspected here.
        if (c.error == nullptr) {
            transfer();
            std::string file = get("RECS");
            if (c.write) {
                std::string expected = three_records();
                // An append grows the file from 1,200 to 1,600 bytes; rewriting record 0 must
                // leave the length and the other two records as they were.
                if (c.index == 3) expected += std::string(400, 'z');
                if (c.index == 0) expected.replace(0, 400, std::string(400, 'z'));
                EXPECT_EQ(file, expected);
            } else {
                EXPECT_EQ(std::string(buf, 400), file.substr(size_t(c.index) * 400, 400));
            }
        } else {
            EXPECT_EXIT(transfer(), ::testing::ExitedWithCode(99), "");
            std::string expected = c.error;
            // The table cannot hold the file name, which depends on the test's directory, so $F is
            // filled in here by the test and not by the door's macros.
            expected.replace(expected.find("$F"), 2, path("RECS"));
            EXPECT_NE(door_err().find(expected + "\r\n"), std::string::npos) << door_err();
        }
    }
}

TEST_F(FatalTest, MissingRecordFilesAreCantOpen) {
    char buf[10];
    EXPECT_EXIT(read_record(path("NONE"), 0, buf, 10), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(" Error: [9,999] Can't open: " + path("NONE") + "\r\n"),
              std::string::npos)
        << door_err();
    // Writing a record does not create a missing file. The number 9,998 tells this entry from the
    // 9,999 of the read, which is still in the same log.
    EXPECT_EXIT(write_record(path("NONE"), 0, buf, 10), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(" Error: [9,998] Can't open: "), std::string::npos);
}

TEST_F(FatalTest, ShortWriteIsTheWriteFailure) {
    put("RECS", three_records());
    char buf[400] = {};
    // The first write transfers only part of the record: the message reports 200 bytes done in AX
    // against the 400 asked for in CX.
    pc::fault_set(pc::fault_op::write, 1, pc::fault_kind::short_write);
    EXPECT_EXIT(write_record(path("RECS"), 1, buf, 400), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("WRITE FAILURE, FN=" + path("RECS") + " AX=200 CX=400"),
              std::string::npos)
        << door_err();
}

TEST_F(FatalTest, FailedReadShowsN65535) {
    put("RECS", three_records());
    char buf[400];
    // A failed read is reported with a count of 65,535, the highest 16-bit value, which keeps it
    // apart from the N=0 of a read at the end of the file. P is the byte position, 1 * 400.
    pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error, true, 30);
    EXPECT_EXIT(read_record(path("RECS"), 1, buf, 400), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("READ FAILURE, FN=" + path("RECS") + " B=400 N=65,535 P=400"),
              std::string::npos)
        << door_err();
}

TEST_F(FatalTest, FailedRecordSeekTransfersNothing) {
    // The second seek of a transfer is the one to the record (the first finds the length).
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        put("RECS", three_records());
        char buf[400];
        std::memset(buf, 'z', sizeof buf);
        pc::fault_set(pc::fault_op::seek, 2, pc::fault_kind::io_error);
        EXPECT_EXIT(write ? write_record(path("RECS"), 1, buf, 400)
                          : read_record(path("RECS"), 1, buf, 400),
                    ::testing::ExitedWithCode(99), "");
        // The seek failed in the child, so the fault set in this process is still pending. It is
        // cleared before the test goes on to use files itself.
        pc::fault_clear();
        // After a failed seek the file position is not the record's, so a write that went ahead
        // could overwrite another record. The contents must be unchanged.
        EXPECT_EQ(get("RECS"), three_records());
        EXPECT_NE(door_err().find("SEEK FAILURE, FN=" + path("RECS") + " P=400\r\n"),
                  std::string::npos)
            << door_err();
    }
}

TEST_F(FatalTest, FatalErrorDuringTheFatalPathDoesNotLoop) {
    // Once the fatal path has begun, the screen fails with a fatal error of
    // its own on every write. Only the dying child's screen is broken.
    EXPECT_EXIT(
        {
            std_output.inout_op = std_output.flush_op = [](text_file& f) {
                static int writes = 0;
                // Emptying the buffer makes the call look like a finished write to the text layer.
                f.buf_pos = 0;
                // The first call succeeds, and from the second on each raises a nested fatal
                // error. The fatal path must notice it is already running: the exit code stays 99
                // and only the first message reaches the log.
                if (++writes > 1) fatal_error("screen broken");
                return 0;
            };
            fatal_error("first");
        },
        ::testing::ExitedWithCode(99), "");
    std::string err = door_err();
    EXPECT_NE(err.find(" Error: first\r\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("screen broken"), std::string::npos) << err;
}

TEST_F(FatalTest, DebugLogOpensClosesAndCarriesDiagnostics) {
    session.debug_log_name = path("DEBUG3.OUT");
    // Opening sets both flags and points the diagnostic output at the log; closing has to undo all
    // three, or later diagnostics would go to a closed file.
    open_debug_log();
    EXPECT_TRUE(session.debug_log_open);
    EXPECT_TRUE(session.debug_enabled);
    EXPECT_EQ(file_layer.diag_out, &debug_log);
    writeln_text(*file_layer.diag_out, "into the log");
    close_debug_log();
    EXPECT_FALSE(session.debug_log_open);
    EXPECT_FALSE(session.debug_enabled);
    EXPECT_EQ(file_layer.diag_out, &std_output);
    EXPECT_EQ(get("DEBUG3.OUT"), "into the log\r\n");

    session.debug_log_name = path("no-dir/DEBUG.OUT");
    // Closing has already cleared this flag, so it is set again to show that a failed open turns
    // debugging off itself and leaves diagnostics on standard output.
    session.debug_enabled = true;
    open_debug_log();
    EXPECT_FALSE(session.debug_log_open);
    EXPECT_FALSE(session.debug_enabled);
    EXPECT_EQ(file_layer.diag_out, &std_output);
}

TEST_F(FatalTest, InputErrorsEndTheSessionAtTheLimit) {
    session.session_ended = false;
    // A limit of 0 counts nothing and resets the counter. The loop then makes 19 calls, so the
    // next one is the 20th.
    count_input_error(0);
    for (int i = 1; i < 20; ++i)
        count_input_error(20);
    EXPECT_FALSE(session.session_ended) << "not at the 19th";
    count_input_error(20);
    EXPECT_TRUE(session.session_ended) << "at the 20th";
    EXPECT_NE(screen_text().find("Excessive Input Errors!"), std::string::npos);
    session.session_ended = false;
    count_input_error(0);
    // One error against a limit of 2 is not enough to end the session. Had the count gone on from
    // 20, it would be far past that limit.
    count_input_error(2);
    EXPECT_FALSE(session.session_ended) << "a call with 0 starts the count again";
}

TEST_F(FatalTest, TimeWarningOncePerMinuteInTheLastFive) {
    session.door_mode = '-';
    caller.security_level = 20;
    // Logging on at the current minute with all adjustments at zero makes the time left equal to
    // time_limit, so each step sets the minutes directly.
    caller.pcb_sys.rec.logon_minute = minutes_now();
    caller.pcb_sys.rec.minutes_adjust = 0;
    caller.pcb_sys.rec.conf_add_minutes = 0;
    caller.pcb_sys.rec.credit_minutes = 0;
    // No step has 99 minutes left, so the first warning cannot be taken for a repeat.
    answer_checks.last_time_warning = 99;
    struct {
        int16_t limit;
        const char* shown;  // nullptr: nothing
    } steps[] = {
        {10, nullptr},
        {4, "Warning: Automatic disconnect in (4) minutes! "},
        {4, nullptr},
        {1, "Warning: Automatic disconnect in (1) minute! "},
        {-2, "Warning: Automatic disconnect in (0) minutes! "},
    };
    for (const auto& s : steps) {
        caller.pcb_sys.rec.time_limit = s.limit;
        screen_text().clear();
        time_warning();
        std::string plain;
        // Escape sequences are dropped so that colour changes cannot split the text searched for.
        // The inner loop stops on the letter that ends the sequence, and the outer loop's
        // increment steps over it.
        for (size_t i = 0; i < screen_text().size(); ++i) {
            if (screen_text()[i] == '\033') {
                while (i < screen_text().size() && !isalpha(uint8_t(screen_text()[i])))
                    ++i;
                continue;
            }
            plain += screen_text()[i];
        }
        if (s.shown == nullptr) {
            EXPECT_EQ(plain.find("Warning"), std::string::npos) << s.limit;
        } else {
            EXPECT_NE(plain.find(s.shown), std::string::npos) << s.limit << ": " << plain;
        }
    }
    session.door_mode = 'N';
    // Three minutes is within the last five and differs from the last minute warned about, so only
    // the door mode can keep the warning away.
    caller.pcb_sys.rec.time_limit = 3;
    screen_text().clear();
    time_warning();
    EXPECT_EQ(screen_text().find("Warning"), std::string::npos) << "only in mode '-'";
}

}  // namespace
}  // namespace mardux
