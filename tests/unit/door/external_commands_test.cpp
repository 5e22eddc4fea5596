// External commands run for real through /bin/sh in a temporary board
// directory: macro values and caller words reach the command as literal
// arguments, the length limit, EXECSAVE, and what the command leaves behind
// ($DOOR.RES shown once after a bell, $DOOR.CMD as the next input).
#include "door/external_commands.h"

#include <gtest/gtest.h>

#include "door/result_files.h"
#include "sys/utils.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
namespace fs = std::filesystem;

class ExternalCommandTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        saved_local_mode = session.local_mode;
        session.local_mode = true;
        session.comspec.clear();
        board.com_port = 0;
        session.system_dir = dir.string();
        savestr(board.caller_log, path("CALLER"));
        pc::env_unset("EXECSAVE");
        session.work_dir = dir.string();
        derive_session_names();
    }
    void TearDown() override {
        pc::env_unset("EXECSAVE");
        session.local_mode = saved_local_mode;
        session.work_dir.clear();
        freestr(board.users_file);
        DoorScreenTest::TearDown();
    }
    // A path as one literal word of the sysop's command line.
    std::string quoted(const std::string& name) const {
        std::string word = "'";
        word += path(name);
        word += '\'';
        return word;
    }
    bool saved_local_mode = false;
};

TEST_F(ExternalCommandTest, MacroValuesAndCallerWordsCannotChangeWhatRuns) {
    session.user_full_name = "A;B $(touch PWNED) 'C`x`";
    run_command("printf '%s|' $NAME$ >" + quoted("OUT.TXT"), "x;touch PWNED2 * $NAME$");
    EXPECT_EQ(get("OUT.TXT"), "A;B|$(touch|PWNED)|'C`x`|x;touch|PWNED2|*|$NAME$|");
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
    EXPECT_FALSE(fs::exists(dir / "PWNED2"));

    savestr(board.node_number, "3");
    std::string shown;
    std::string line = command_line_for("run $NODE$ $R$ $UNKNOWN$", "", shown);
    EXPECT_EQ(shown, "run 3 " + session.door_res_name.string() + " $UNKNOWN$");
    // $R$ names a file: the interpreter gets its Linux path.
    EXPECT_EQ(line, "run 3 '" + pc::linux_path(session.door_res_name.view()) + "' $UNKNOWN$");
}

TEST_F(ExternalCommandTest, AnActingMacroInACallersNameActsAsTheLineIsBuilt) {
    session.user_full_name = "@BEEP@BOB";
    std::string shown;
    std::string line = command_line_for("greet $NAME$", "", shown);
    EXPECT_EQ(sent(), "\a");
    EXPECT_EQ(shown, "greet BOB");
    EXPECT_EQ(line, "greet BOB");
}

TEST_F(ExternalCommandTest, FileMacrosReachTheCommandAsLinuxPaths) {
    // The result file named by $R$ is written where the door then reads it.
    run_command("echo text > $R$");
    EXPECT_NE(sent().find("text"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "$DOOR.RES"));

    std::string shown;
    std::string line = command_line_for("x $@$ $SCRATCH$", "", shown);
    EXPECT_NE(line.find("'@" + pc::linux_path(session.system_dir + "\\$DOOR.NAM") + "'"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\\'), std::string::npos) << "no DOS separator reaches the shell: " << line;
}

TEST_F(ExternalCommandTest, ALineOfMoreThan125CharactersIsRefused) {
    std::string start = "echo ran >" + quoted("RAN.TXT") + " #";
    ASSERT_LT(start.size(), 114u);
    std::string fits = start + std::string(114 - start.size(), 'x');
    run_command(fits);
    EXPECT_TRUE(fs::exists(dir / "RAN.TXT"));
    EXPECT_EQ(sent().find("TOO LONG"), std::string::npos);

    fs::remove(dir / "RAN.TXT");
    run_command(fits + "x");
    EXPECT_FALSE(fs::exists(dir / "RAN.TXT"));
    std::string log = get("CALLER");
    size_t warning = log.find("WARNING: COMMAND LINE TOO LONG!");
    size_t line = log.find("/e:1000 /c " + start);
    size_t advice = log.find("PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.");
    ASSERT_NE(warning, std::string::npos);
    ASSERT_NE(line, std::string::npos);
    ASSERT_NE(advice, std::string::npos);
    EXPECT_LT(warning, line);
    EXPECT_LT(line, advice);
}

TEST_F(ExternalCommandTest, WhatTheCommandLeavesIsTakenUpOnce) {
    // The command runs in the board directory, which is also the work directory here.
    run_command(
        "printf 'RESULT TEXT\\r\\n' >'$DOOR.RES'; printf 'Q GOODBYE\\r\\nNEXT\\r\\n' >'$DOOR.CMD'");
    EXPECT_FALSE(fs::exists(dir / "$DOOR.RES"));
    EXPECT_FALSE(fs::exists(dir / "$DOOR.CMD"));
    EXPECT_EQ(io.stacked_line.view(), "Q GOODBYE");
    size_t bell = sent().find('\a');
    size_t text = sent().find("RESULT TEXT");
    ASSERT_NE(bell, std::string::npos);
    ASSERT_NE(text, std::string::npos);
    EXPECT_LT(bell, text);
    EXPECT_EQ(sent().find("RESULT TEXT", text + 1), std::string::npos);

    // Without a result the line count simply starts again at 1 for the More prompt.
    io.line_count = 500;
    run_command("true");
    EXPECT_EQ(io.line_count, 1);
}

TEST_F(ExternalCommandTest, ExecSaveOnWritesAndRereadsPcboardsFiles) {
    session.local_mode = false;
    session.pcboard_sys_name = path("PCBOARD.SYS");
    savestr(board.users_file, path("USERS"));
    caller.pcb_sys.rec.full_name.set("JOHN DOE");
    caller.pcb_sys.rec.first_name.set("JOHN");
    caller.pcb_sys.rec.connect_speed.set("Local");
    caller.pcb_sys.rec.user_record = 1;
    caller.sys_bytes_read = 144;
    caller.sys_tail_bytes = 0;
    struct {
        const char* execsave;  // nullptr: unset
        bool saved;
    } cases[] = {{"ON", true}, {"on", false}, {nullptr, false}};
    for (const auto& c : cases) {
        fs::remove(dir / "PCBOARD.SYS");
        fs::remove(dir / "SEEN.SYS");
        put("USERS", std::string(400, ' '));
        caller.user_rec.security_level = 20;
        caller.security_level = 20;
        if (c.execsave != nullptr)
            pc::env_set("EXECSAVE", c.execsave);
        else
            pc::env_unset("EXECSAVE");
        // The command sees PCBOARD.SYS and raises the caller's security to 88 ('X').
        run_command(
            "test -e PCBOARD.SYS && cp PCBOARD.SYS SEEN.SYS; printf X | dd of=USERS bs=1 seek=107 "
            "conv=notrunc 2>/dev/null");
        EXPECT_EQ(fs::exists(dir / "SEEN.SYS"), c.saved) << c.execsave;
        if (c.saved) {
            EXPECT_NE(get("SEEN.SYS").find("JOHN DOE"), std::string::npos);
        }
        EXPECT_EQ(caller.user_rec.security_level, c.saved ? 'X' : 20) << c.execsave;
        EXPECT_EQ(caller.security_level, c.saved ? 'X' : 20) << c.execsave;
    }
}

TEST_F(ExternalCommandTest, ABatchFileRunsByItsNameWithoutExecutePermission) {
    put("$$LOGOFF.BAT", "echo bye > LOGOFF.RAN\n");
    run_batch_file(make_path(session.system_dir.view(), "$$logoff.bat").view());
    EXPECT_EQ(get("LOGOFF.RAN"), "bye\n");
}

}  // namespace
}  // namespace mardux
