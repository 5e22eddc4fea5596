// The logoff's two hand-offs to other programs, with real files in a
// temporary board directory: the logoff batch file run as an external
// command, and a due event's EVENT.SYS moved into place as EVENT.BAT.
#include "door/close_down.h"

#include <gtest/gtest.h>

#include "comm/time_limit.h"
#include "door/pcboard_dat.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
namespace fs = std::filesystem;

class CloseDownTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        saved_local_mode = session.local_mode;
        session.local_mode = false;
        session.comspec.clear();
        board.com_port = 0;
        session.system_dir = dir.string();
        savestr(board.caller_log, path("CALLER"));
        pc::env_unset("PCB-G");
        pc::env_unset("EXECSAVE");
        freestr(board.logoff_file);
        board.exit_after_call = false;
        event_ran = false;
        session.logoff_state = -99;
    }
    void TearDown() override {
        session.local_mode = saved_local_mode;
        board.event_active = false;
        board.event_no_limit = false;
        event_ran = false;
        session.logoff_state = -99;
        DoorScreenTest::TearDown();
    }
    // An event at 12:00, the clock's time: due now.
    void event_due(bool due) {
        board.event_active = true;
        board.event_no_limit = true;
        board.event_guard = 0;
        board.event_time = due ? "12:00" : "18:00";
    }
    bool saved_local_mode = false;
};

TEST_F(CloseDownTest, TheLogoffBatchFileRunsWhenItExists) {
    show_minutes_used(5);
    EXPECT_FALSE(fs::exists(dir / "LOGOFF.RAN"));
    EXPECT_EQ(sent().find("COMMAND"), std::string::npos);

    put("$$LOGOFF.BAT", "echo bye > LOGOFF.RAN\n");
    show_minutes_used(5);
    EXPECT_EQ(get("LOGOFF.RAN"), "bye\n");
    std::string log = get("CALLER");
    // The logoff line still follows the batch file.
    EXPECT_NE(log.find("Off Normally"), std::string::npos) << log;
}

TEST_F(CloseDownTest, ADueEventIsMovedIntoPlace) {
    struct {
        bool due;
        const char* old_bat;  // nullptr: none
        bool moved;
    } cases[] = {{true, nullptr, true}, {true, "old batch\r\n", true}, {false, nullptr, false}};
    for (const auto& c : cases) {
        fs::remove(dir / "EVENT.BAT");
        event_ran = false;
        put("EVENT.SYS", "run the event\r\n");
        if (c.old_bat != nullptr) put("EVENT.BAT", c.old_bat);
        event_due(c.due);
        session.session_ended = true;
        process_logoff();
        EXPECT_EQ(event_ran, c.moved);
        EXPECT_EQ(fs::exists(dir / "EVENT.SYS"), !c.moved);
        if (c.moved) {
            EXPECT_EQ(get("EVENT.BAT"), "run the event\r\n");
            EXPECT_NE(get("CALLER").find("Scheduled Event ran at 12:00"), std::string::npos);
        }
        EXPECT_EQ(session.logoff_state, -85);
    }
}

}  // namespace
}  // namespace mardux
