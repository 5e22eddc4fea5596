// Process services: environment and directories in this process; the
// command interpreter, signals and the ends of a process through
// tests/programs/platform_probe, so this test binary keeps its own signals.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "unit/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string probe = std::string(BUILD_DIR) + "/platform_probe";

class PlatformProcess : public mardux::testing::TempDirTest {
  protected:
    fs::path saved_cwd;

    PlatformProcess() : TempDirTest("plat_proc_") {}
    void SetUp() override {
        TempDirTest::SetUp();
        saved_cwd = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        TempDirTest::TearDown();
    }
    int probe_run(const std::string& args) {
        return pc::run_command("", "/c exec " + probe + " " + args);
    }
};

TEST_F(PlatformProcess, Environment) {
    pc::env_unset("PLAT_TEST_VAR");
    EXPECT_FALSE(pc::env_has("PLAT_TEST_VAR"));
    EXPECT_EQ(pc::env_get("PLAT_TEST_VAR"), "");
    pc::env_set("PLAT_TEST_VAR", "C:\\PCB");
    EXPECT_TRUE(pc::env_has("PLAT_TEST_VAR"));
    EXPECT_EQ(pc::env_get("PLAT_TEST_VAR"), "C:\\PCB");
    pc::env_set("PLAT_TEST_VAR", "");
    EXPECT_TRUE(pc::env_has("PLAT_TEST_VAR"));
    EXPECT_EQ(pc::env_get("PLAT_TEST_VAR"), "");
    pc::env_unset("PLAT_TEST_VAR");
    EXPECT_FALSE(pc::env_has("PLAT_TEST_VAR"));
}

TEST_F(PlatformProcess, DirectoriesAndProgramPath) {
    fs::create_directories(dir / "Door" / "work");
    std::string dos = (dir / "door" / "WORK").string();
    for (char& c : dos)
        c = c == '/' ? '\\' : c;
    ASSERT_TRUE(pc::change_dir(dos));
    EXPECT_EQ(pc::current_dir(), fs::canonical(dir / "Door" / "work").string());
    ASSERT_TRUE(pc::change_dir(".."));
    EXPECT_EQ(fs::path(pc::current_dir()).filename(), "Door");
    EXPECT_FALSE(pc::change_dir("NOWHERE"));
    EXPECT_FALSE(pc::change_dir(""));
    EXPECT_EQ(pc::program_path(), fs::read_symlink("/proc/self/exe").string());
}

TEST_F(PlatformProcess, RunCommandTranslatesTheDosTail) {
    const std::string out = (dir / "out").string();
    struct {
        std::string comspec, tail;
        int status;
    } cases[] = {
        {"", "/c exit 3", 3},
        {"", "/C exit 4", 4},
        {"", "/e:1000 /c exit 5", 5},
        {"/bin/sh", "/c exit 6", 6},
        // The whole rest of the tail is the one command, spaces and quotes included.
        {"", "/c  printf '%s' 'a  b' > " + out + "; test \"$(cat " + out + ")\" = 'a  b'", 0},
        {"", "/c kill -9 $$", -1},
        {"/nonexistent/shell", "/c exit 0", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::run_command(c.comspec, c.tail), c.status) << c.comspec << c.tail;
    EXPECT_EQ(get("out"), "a  b");
}

TEST_F(PlatformProcess, EveryEndRunsTheRestoreHooksNewestFirstOnce) {
    struct {
        std::string args;
        int status;
        const char* trace;
    } cases[] = {
        {"end DIR return", 7, "21"},
        {"end DIR exit", 7, "21"},
        {"end DIR twice", 7, "21-"},
        // A fatal signal goes to the callback, which ends the process through exit_process.
        {"fatal DIR exit " + std::to_string(SIGSEGV), 99, "F21"},
        {"fatal DIR exit " + std::to_string(SIGFPE), 99, "F21"},
        {"fatal DIR exit " + std::to_string(SIGBUS), 99, "F21"},
        // A callback that returns: the hooks still run and the signal ends the process.
        {"fatal DIR return " + std::to_string(SIGSEGV), -1, "F21"},
        {"fatal DIR return " + std::to_string(SIGABRT), -1, "21"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "trace");
        std::string args = c.args;
        args.replace(args.find("DIR"), 3, dir.string());
        EXPECT_EQ(probe_run(args), c.status) << c.args;
        EXPECT_EQ(get("trace"), c.trace) << c.args;
    }
}

TEST_F(PlatformProcess, HangupAndTerminateEndTheIdleWait) {
    for (const char* sig : {"HUP", "TERM"}) {
        fs::remove(dir / "ready");
        const std::string d = dir.string();
        // The probe ignores SIGINT, SIGPIPE and SIGTSTP, says it is ready, then
        // waits up to two minutes; the signal must end that wait.
        const std::string script = "timeout -s KILL 200 sh -c '" + probe + " hangup " + d +
                                   " & p=$!; i=0; " + "while [ ! -e " + d +
                                   "/ready ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); " +
                                   "done; kill -" + sig + " $p; wait $p'";
        EXPECT_EQ(pc::run_command("", "/c " + script), 0) << sig;
    }
}

TEST_F(PlatformProcess, CommandsGetTheDefaultSignalsBack) {
    EXPECT_EQ(probe_run("child"), 0);
}

}  // namespace
