// The sysop's shell, input file and lock-out. The shell runs for real: the
// console is a pseudo-terminal (ZULCONSOLE), a thread plays the sysop at it,
// typing once the terminal is handed back in its ordinary mode, and the test
// then finds the terminal raw again. The input file and the lock-out use the
// headless console, the test clock, and real files in a temporary directory.
#include "sysop/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.h"
#include "sysop/function_keys.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
namespace fs = std::filesystem;

constexpr uint8_t key_f2 = 0x3C, key_f5 = 0x3F, key_alt_i = 0x17;

class ShellTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        savestr(board.caller_log, path("CALLER1"));
        session.program_name = "Quorvil";
        session.start_dir = dir.string();
        session.comspec.clear();
        key_input.key_from_remote = false;
    }
    void TearDown() override {
        stop_sysop();
        pc::terminal_stop();
        pc::env_unset("ZULCONSOLE");
        pc::env_unset("NOCD");
        if (master >= 0) close(master);
        if (key_input.input_from_file) close_text(key_input.input_file);
        key_input.input_from_file = false;
        session.local_session = true;
        freestr(board.users_file);
        DoorScreenTest::TearDown();
    }

    // The console on a pseudo-terminal of 80 by 25.
    void console_on_pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        winsize size = {};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        pc::env_set("ZULCONSOLE", ptsname(master));
        ASSERT_TRUE(pc::terminal_start(false));
        console_init();
        console_caller_window(caller_rows);
        std_output.inout_op = testing::keep_and_draw;
        std_output.flush_op = testing::keep_and_draw;
    }
    // The terminal's line discipline as the door or the shell left it.
    bool pty_raw() const {
        termios t = {};
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return (t.c_lflag & (ICANON | ECHO)) == 0;
    }
    // The sysop at the terminal: reads what it shows and, once it is back in
    // its ordinary mode (the shell has it), types `line` once.
    void sysop_types_in_shell(std::string line) {
        sysop = std::thread([this, line] {
            bool typed = false;
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 10) > 0) {
                    char buf[4096];
                    ssize_t n = read(master, buf, sizeof buf);
                    if (n > 0) {
                        std::lock_guard<std::mutex> hold(shown_lock);
                        shown.append(buf, size_t(n));
                    }
                }
                termios t = {};
                if (!typed && tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0) {
                    typed = write(master, line.data(), line.size()) == ssize_t(line.size());
                }
            }
        });
    }
    void stop_sysop() {
        stop = true;
        if (sysop.joinable()) sysop.join();
    }
    std::string terminal_shown() {
        std::lock_guard<std::mutex> hold(shown_lock);
        return shown;
    }
    std::string log_text() const { return get("CALLER1"); }

    int master = -1;
    std::thread sysop;
    std::atomic<bool> stop{false};
    std::mutex shown_lock;
    std::string shown;
};

TEST_F(ShellTest, F5RunsTheShellOnTheConsoleAndTakesTheTerminalBack) {
    console_on_pty();
    ASSERT_TRUE(pty_raw());
    session.comspec = "/bin/sh";
    sysop_types_in_shell("touch shell_ran; exit\n");
    sysop_function_key(key_f5);

    EXPECT_TRUE(fs::exists(dir / "shell_ran")) << terminal_shown();
    EXPECT_TRUE(pty_raw()) << "the console must be raw again after the shell";
    EXPECT_TRUE(pc::terminal_active());
    EXPECT_EQ(fs::current_path(), dir);
    std::string log = log_text();
    ASSERT_EQ(log.size(), 2u * 64);
    EXPECT_EQ(log.substr(0, 38), "      Sysop exited to DOS at 12:00    ");
    EXPECT_EQ(log.substr(64, 38), "      Sysop back from DOS at 12:00    ");
    EXPECT_NE(sent().find("Type EXIT to return to Quorvil\r\n"), std::string::npos);
    EXPECT_EQ(io.line_count, 2000) << "the waiting prompt is to be shown again";
    stop_sysop();
    EXPECT_NE(terminal_shown().find("Type EXIT to return to Quorvil"), std::string::npos);
}

TEST_F(ShellTest, TheDoorIsBackInItsStartDirectoryAfterTheShell) {
    console_on_pty();
    fs::path elsewhere = dir / "sub";
    fs::create_directory(elsewhere);
    fs::current_path(elsewhere);  // as a command run from the door might leave it
    session.comspec = "/bin/sh";
    sysop_types_in_shell("exit\n");
    sysop_shell();
    EXPECT_EQ(fs::current_path(), dir);
}

TEST_F(ShellTest, AnInterpreterThatCannotStartLeavesTheDoorAsANormalReturn) {
    console_on_pty();
    session.comspec = (dir / "no_such_shell").string();
    sysop_types_in_shell("");
    sysop_shell();
    EXPECT_TRUE(pty_raw());
    EXPECT_NE(log_text().find("Sysop back from DOS at"), std::string::npos);
    EXPECT_EQ(io.line_count, 2000);
}

TEST_F(ShellTest, WithoutAConsoleTerminalNoShellRuns) {
    // A command that would leave a mark: nothing may run on a headless console,
    // whose standard input and output may be the caller's line.
    put("mark.sh", "#!/bin/sh\ntouch ran\n");
    fs::permissions(dir / "mark.sh", fs::perms::owner_all);
    session.comspec = path("mark.sh");
    sysop_function_key(key_f5);
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_EQ(log_text(), "");
    EXPECT_NE(sent().find("No console terminal: no DOS shell."), std::string::npos);
}

// Input from a file: what the key waits return after Alt-I and the answer.
struct input_case {
    const char* name;
    std::string file_bytes;  // empty: no file
    std::string answer;      // typed at "Input from what file:"
    std::string expected;    // the next key waits, the last from the keyboard ('z')
};

class InputFileTest : public ShellTest, public ::testing::WithParamInterface<input_case> {};

TEST_P(InputFileTest, KeyWaitsReturnTheFileThenTheKeyboard) {
    const input_case& c = GetParam();
    if (!c.file_bytes.empty()) put("KEYS.TXT", c.file_bytes);
    type(c.answer + "\r");
    type_when_waiting({{0, "z"}});
    sysop_function_key(key_alt_i);
    EXPECT_TRUE(io.stacked_line.empty());
    std::string got;
    for (size_t i = 0; i < c.expected.size(); ++i) {
        got += char(wait_key());
        EXPECT_FALSE(key_input.key_from_remote);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(key_input.input_from_file);
    EXPECT_NE(sent().find("Input from what file:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputFileTest,
    ::testing::Values(input_case{"ThreeCharacters", "ABC", "keys.txt", "ABCz"},
                      input_case{"LineEndsIncluded", "A\r\nB", "KEYS.TXT", "A\r\nBz"},
                      input_case{"NothingTyped", "ABC", "", "z"},
                      input_case{"NoSuchFile", "", "keys.txt", "z"}),
    [](const ::testing::TestParamInfo<input_case>& info) { return info.param.name; });

TEST_F(ShellTest, AltIASecondTimeStopsTheFile) {
    put("KEYS.TXT", "ABC");
    type("KEYS.TXT\r");
    sysop_function_key(key_alt_i);
    ASSERT_TRUE(key_input.input_from_file);
    EXPECT_EQ(wait_key(), 'A');
    sysop_function_key(key_alt_i);
    EXPECT_FALSE(key_input.input_from_file);
    type("q");
    EXPECT_EQ(wait_key(), 'q');
}

TEST_F(ShellTest, AFileThatCannotBeOpenedGivesNoFileInput) {
    put("KEYS.TXT", "ABC");
    type("KEYS.TXT\r");
    // The existence test passes, the open is refused.
    pc::fault_set(pc::fault_op::open, 1, pc::fault_kind::io_error, true);
    sysop_function_key(key_alt_i);
    pc::fault_clear();
    EXPECT_FALSE(key_input.input_from_file);
    EXPECT_TRUE(io.stacked_line.empty());
}

// A USERS file of two records, the caller's (record 1) at security 20.
class LockOutTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        std::string users(800, ' ');
        users[107] = char(20);
        users[400 + 107] = char(30);
        put("USERS", users);
        savestr(board.users_file, path("USERS"));
        caller.pcb_sys.rec.user_record = 1;
        load_user();
    }
};

TEST_F(LockOutTest, F2LocksTheCallerOutAndTheRecordIsWrittenBack) {
    session.local_session = false;
    pc::env_set("NOCD", "1");  // a caller with no line to lose in this test
    std::string before = get("USERS");
    sysop_function_key(key_f2);
    EXPECT_EQ(caller.user_rec.security_level, 0);
    EXPECT_TRUE(session.session_ended);
    EXPECT_NE(sent().find("Automatic Lock-Out completed!"), std::string::npos);
    EXPECT_EQ(log_text().substr(0, 35), "      Automatic Lock-Out completed!");
    EXPECT_EQ(wait_key(), lost_key_code);

    save_user();  // what close-down does
    std::string after = get("USERS");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[107], '\0');
    before[107] = '\0';
    EXPECT_EQ(after, before) << "only the security level changes";
}

TEST_F(LockOutTest, F2InALocalSessionOnlyRedrawsTheStatusLine) {
    session.local_session = true;
    sysop_function_key(key_f2);
    EXPECT_EQ(caller.user_rec.security_level, 20);
    EXPECT_FALSE(session.session_ended);
    EXPECT_EQ(log_text(), "");
    EXPECT_NE(row(25).find("(Home)=Help"), std::string::npos);
}

}  // namespace
}  // namespace mardux
