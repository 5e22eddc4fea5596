// Run-time errors: the error texts as a table, and in death tests the way an
// error ends the door (exit 99 and "$door.err" once the handlers are in, the
// run-time's own report before), faults as run-time errors, a second error
// inside the fatal path, and Ctrl-C and Ctrl-Break doing nothing.
#include "sys/runtime_error.h"

#include <csignal>
#include <regex>
#include <string>

#include "door/start_up.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::screen_text;

TEST(RuntimeErrorText, Table) {
    const std::pair<int16_t, const char*> cases[] = {
        {2, "DOS: File not found"},
        {18, "DOS: 18"},
        {99, "DOS: 99"},
        {100, "I/O: Disk read error"},
        {106, "I/O: Bad numeric format"},
        {149, "I/O: 149"},
        {150, "CRITICAL: Disk is write-protected"},
        {162, "CRITICAL: Hardware failure"},
        {200, "FATAL: Division by zero"},
        {201, "FATAL: Range check"},
        {203, "FATAL: Heap overflow"},
        {209, "FATAL: Error accessing overlay"},
        {216, "FATAL: 216"},
        {0, "UNKNOWN: 0"},
        {-1, "UNKNOWN: -1"},
        {250, "UNKNOWN: 250"},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(error_text(code).string(), text) << code;
}

TEST(RuntimeErrorRange, ValuesThatFitPassThrough) {
    EXPECT_EQ(range_check_i16(-32768), -32768);
    EXPECT_EQ(range_check_i16(32767), 32767);
    EXPECT_EQ(range_check_i16(0), 0);
}

class RuntimeErrorTest : public BoardDirTest {
  protected:
    void SetUp() override {
        BoardDirTest::SetUp();
        testing::set_command_line({"NONE", dir.string()});
        init_globals();
        session.local_session = true;
    }
    // The message line of the one entry in "$door.err".
    std::string logged_message() {
        std::string err = door_err();
        size_t first = err.find("\r\n");
        if (first == std::string::npos) return "";
        size_t second = err.find("\r\n", first + 2);
        return err.substr(first + 2, second - first - 2);
    }
};

const std::regex range_check_line(" Runtime error: FATAL: Range check PC=[0-9A-F]{4}:[0-9A-F]{4}");

TEST_F(RuntimeErrorTest, RangeCheckEndsTheDoorThroughTheFatalPath) {
    install_break_handlers();
    testing::collect_std_output(true);
    session.local_session = false;
    EXPECT_EXIT(range_check_i16(40000), ::testing::ExitedWithCode(99), "");
    EXPECT_TRUE(std::regex_match(logged_message(), range_check_line)) << logged_message();
    EXPECT_NE(screen_file_text().find("Fatal Error!  Returning to system..."), std::string::npos);
}

TEST_F(RuntimeErrorTest, TheAddressIsTheSameOnEveryRunOfTheBuild) {
    install_break_handlers();
    std::string first, second;
    for (std::string* out : {&first, &second}) {
        fs::remove(dir / "$door.err");
        EXPECT_EXIT(runtime_error(204), ::testing::ExitedWithCode(99), "");
        *out = logged_message();
    }
    EXPECT_EQ(first.substr(0, 46), " Runtime error: FATAL: Bad pointer operation P");
    EXPECT_EQ(first, second);
}

TEST_F(RuntimeErrorTest, FaultsAreRunTimeErrorsWithoutAnAddress) {
    install_break_handlers();
    EXPECT_EXIT(std::raise(SIGFPE), ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(logged_message(), " Runtime error: FATAL: Division by zero PC=0000:0000");
    fs::remove(dir / "$door.err");
    EXPECT_EXIT(std::raise(SIGSEGV), ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(logged_message(), " Runtime error: FATAL: 216 PC=0000:0000");
}

TEST_F(RuntimeErrorTest, ASecondErrorInsideTheFatalPathReachesTheRunTime) {
    install_break_handlers();
    // The local screen fails with an I/O error as soon as the fatal path writes to it. Only
    // the dying child's screen is broken: the tests after this one write to the same one.
    EXPECT_EXIT(
        {
            std_output.inout_op = std_output.flush_op = [](text_file& f) {
                f.buf_pos = 0;
                runtime_error(101);
                return 0;
            };
            runtime_error(201);
        },
        ::testing::ExitedWithCode(101), "Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
    EXPECT_TRUE(std::regex_match(logged_message(), range_check_line)) << logged_message();
}

TEST_F(RuntimeErrorTest, HeapExhaustedIsTheHeapOverflowError) {
    install_break_handlers();
    EXPECT_EXIT(
        {
            std::new_handler h = std::get_new_handler();
            ASSERT_NE(h, nullptr);
            h();
        },
        ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(logged_message().substr(0, 40), " Runtime error: FATAL: Heap overflow PC=");
}

TEST_F(RuntimeErrorTest, CtrlCAndCtrlBreakDoNothing) {
    install_break_handlers();
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            std::raise(SIGQUIT);
            pc::exit_process(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(dir / "$door.err")) << "a normal end writes nothing";
}

}  // namespace
}  // namespace mardux
