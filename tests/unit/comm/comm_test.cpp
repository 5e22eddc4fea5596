// The communication operations as they stand without a driven port: a local
// session has no port, nothing goes out or comes in, the carrier cannot be
// lost (NOCD forces it anyway), and the Control-K purge empties what was
// typed ahead so the next key wait reports the abort.
#include "comm/comm.h"

#include <gtest/gtest.h>

#include "comm/carrier.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "door/pcboard_dat.h"
#include "door/session.h"
#include "platform/process.h"
#include "term/line_input.h"
#include "term/output.h"

namespace mardux {
namespace {

class CommTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        use_fossil = GetParam();
        pc::env_unset("NOCD");
        session_ended = false;
    }
    void TearDown() override {
        comm_close();
        pc::env_unset("NOCD");
        use_fossil = true;
        local_session = true;
        com_port = 0;
        session_ended = false;
        line_count = 0;
    }
};

TEST_P(CommTest, LocalSessionHasNoPort) {
    local_session = true;
    com_port = 2;
    comm_open();
    EXPECT_EQ(com_port, 0);
    EXPECT_FALSE(comm_char_ready());
    EXPECT_TRUE(comm_carrier());
    comm_send("nowhere to go");
    comm_drain();
    comm_lower_dtr();
    comm_raise_dtr();
    comm_close();
    comm_close();  // a second close does nothing
}

TEST_P(CommTest, CallerSessionWithoutDriverKeepsCarrier) {
    local_session = false;
    com_port = 1;
    comm_open();
    EXPECT_EQ(com_port, 1);
    EXPECT_FALSE(comm_char_ready());
    EXPECT_TRUE(comm_carrier());
    check_carrier();
    EXPECT_FALSE(session_ended);
}

TEST_P(CommTest, NocdForcesCarrier) {
    local_session = false;
    com_port = 1;
    comm_open();
    pc::env_set("NOCD", "x");
    EXPECT_TRUE(comm_carrier());
    pc::env_set("NOCD", "");  // set to anything, even nothing
    EXPECT_TRUE(comm_carrier());
}

INSTANTIATE_TEST_SUITE_P(Comm, CommTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Fossil" : "Uart"; });

TEST(CommUart, XoffRecognitionFollowsSetting) {
    use_fossil = false;
    comm_set_xoff(false);
    EXPECT_EQ(xoff_char, 0);
    comm_send("x");  // sending turns it back on
    EXPECT_EQ(xoff_char, 0x13);
    use_fossil = true;
}

TEST(CommPurge, ControlKEmptiesTypedAheadAndAbortsTheWait) {
    local_session = true;
    session_ended = false;
    door_mode = 'K';  // no time limit ends this session first
    pending_keys = "abc";
    stacked_line = "YES NO";
    line_count = 5;
    purge_buffers();
    EXPECT_TRUE(pending_keys.empty());
    EXPECT_TRUE(stacked_line.empty());
    EXPECT_EQ(line_count, 9000);
    EXPECT_EQ(wait_key(), 11);
    line_count = 0;
    door_mode = '-';
}

}  // namespace
}  // namespace mardux
