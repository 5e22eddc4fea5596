// The layers below the sysop's work with the hook table empty: each does its
// own part of the job and skips the call upward.
#include "sys/hooks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "state/caller.h"
#include "state/session.h"
#include "term/line_input.h"
#include "term/pager.h"

namespace mardux {
namespace {

class EmptyHooksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hooks = kit_hooks{};
        pc::test_clock_set({2026, 12, 23, 12, 0, 0, 0});
        std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
        caller.pcb_sys.rec.logon_minute = 12 * 60;
        caller.pcb_sys.rec.time_limit = 0;
        caller.pcb_sys.rec.minutes_adjust = 0;
        caller.pcb_sys.rec.conf_add_minutes = 0;
        caller.pcb_sys.rec.credit_minutes = 0;
        caller.security_level = 20;
    }
};

TEST_F(EmptyHooksTest, TimeUpStillEndsTheSession) {
    check_time_limit();
    EXPECT_TRUE(session.session_ended);
    EXPECT_EQ(wait_key(), lost_key_code);
}

TEST_F(EmptyHooksTest, KeyboardTimeOutStillEndsTheSession) {
    keyboard_time_expired();
    EXPECT_TRUE(session.session_ended);
}

TEST_F(EmptyHooksTest, AnExtendedKeyIsReadAndDroppedWithoutTheSysopKeys) {
    caller.pcb_sys.rec.time_limit = 60;
    pc::keyboard_feed("\033OP");  // F1
    pc::keyboard_feed("x");
    EXPECT_EQ(wait_key(), no_key_code);
    EXPECT_EQ(wait_key(), 'x');
    pc::keyboard_clear();
}

TEST_F(EmptyHooksTest, LineInputAndHelpRunWithoutTheHigherLayers) {
    caller.pcb_sys.rec.time_limit = 60;
    pc::keyboard_feed("yes\r");
    read_answer(false);  // no chat-request poll before it
    EXPECT_EQ(io.stacked_line, "YES");
    show_help("NOSUCHHELP");  // no node activity to set, no file: nothing happens
    EXPECT_FALSE(session.session_ended);
}

}  // namespace
}  // namespace mardux
