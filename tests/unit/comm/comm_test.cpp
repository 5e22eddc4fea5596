// The communication operations: their routing without a port, and a caller
// on a real stream (a socket pair through the platform's FOSSIL stand-in):
// text both ways, a hang-up that ends the session, and output to a caller
// who stops reading. The Control-K purge empties what was typed ahead.
#include "comm/comm.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "comm/carrier.h"
#include "comm/fossil.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "state/session.h"
#include "sys/memory.h"
#include "term/line_input.h"
#include "term/output.h"
#include "unit/support/board_dir.h"
#include "unit/support/fossil_caller.h"

namespace mardux {
namespace {

class CommTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        session.use_fossil = GetParam();
        pc::env_unset("NOCD");
        session.session_ended = false;
    }
    void TearDown() override {
        comm_close();
        pc::env_unset("NOCD");
        session.use_fossil = true;
        session.local_session = true;
        board.com_port = 0;
        session.session_ended = false;
        io.line_count = 0;
    }
};

TEST_P(CommTest, LocalSessionHasNoPort) {
    session.local_session = true;
    board.com_port = 2;
    comm_open();
    EXPECT_EQ(board.com_port, 0);
    EXPECT_FALSE(comm_char_ready());
    // Without a port the FOSSIL variant reports no carrier; the UART driver
    // does not look. A local session never asks.
    EXPECT_EQ(comm_carrier(), !GetParam());
    comm_send("nowhere to go");
    comm_drain();
    comm_lower_dtr();
    comm_raise_dtr();
    comm_close();
    comm_close();  // a second close does nothing
}

TEST_P(CommTest, NocdForcesCarrier) {
    session.local_session = false;
    board.com_port = 0;
    comm_open();
    pc::env_set("NOCD", "x");
    EXPECT_TRUE(comm_carrier());
    pc::env_set("NOCD", "");  // set to anything, even nothing
    EXPECT_TRUE(comm_carrier());
}

INSTANTIATE_TEST_SUITE_P(Comm, CommTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Fossil" : "Uart"; });

TEST(CommUart, XoffRecognitionFollowsSetting) {
    session.use_fossil = false;
    comm_set_xoff(false);
    EXPECT_EQ(uart.xoff_char, 0);
    comm_send("x");  // sending turns it back on
    EXPECT_EQ(uart.xoff_char, 0x13);
    session.use_fossil = true;
}

TEST(CommPurge, ControlKEmptiesTypedAheadAndAbortsTheWait) {
    session.local_session = true;
    session.session_ended = false;
    session.door_mode = 'K';  // no time limit ends this session first
    io.pending_keys = "abc";
    io.stacked_line = "YES NO";
    io.line_count = 5;
    purge_buffers();
    EXPECT_TRUE(io.pending_keys.empty());
    EXPECT_TRUE(io.stacked_line.empty());
    EXPECT_EQ(io.line_count, 9000);
    EXPECT_EQ(wait_key(), 11);
    io.line_count = 0;
    session.door_mode = '-';
}

// The caller's end of the line; the signal handler below may close it.
volatile int caller_fd = -1;

void hang_up_now(int) {
    const int fd = caller_fd;
    caller_fd = -1;
    if (fd >= 0) close(fd);
}

class CommLine : public testing::BoardDirTest {
  protected:
    int door = -1;

    void SetUp() override {
        BoardDirTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        caller_fd = sv[1];
        pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(door));
        testing::fossil_caller_on_com1();
        savestr(board.caller_log, path("CALLER"));
    }
    void TearDown() override {
        comm_close();
        pc::env_unset("ZULFOSSIL1");
        freestr(board.caller_log);
        close(door);
        hang_up_now(0);
        session.local_session = true;
        board.com_port = 0;
        session.session_ended = false;
        session.door_mode = '-';
        io.line_count = 0;
        ring_clear(uart.receive_ring);
        BoardDirTest::TearDown();
    }
    std::string caller_reads(size_t want) {
        std::string got;
        char buf[512];
        while (got.size() < want) {
            const ssize_t n = read(caller_fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    // What the caller sends is taken in once the door idles, as it does between keys.
    void caller_types(std::string_view s) {
        ASSERT_EQ(write(caller_fd, s.data(), s.size()), ssize_t(s.size()));
        pc::idle_wait(0);
    }
};

TEST_F(CommLine, TextBothWays) {
    comm_open();
    EXPECT_TRUE(comm_carrier());
    comm_send("Hello\r\n");
    comm_drain();
    EXPECT_EQ(caller_reads(7), "Hello\r\n");

    caller_types("hi\x13\x11\x11");
    std::string got;
    for (int i = 0; i < 1000 && got.size() < 3; ++i)
        if (comm_char_ready()) got += comm_read_char();
    EXPECT_EQ(got, "hi\x11") << "while flow control is on the driver keeps Control-S and its "
                                "Control-Q; the next Control-Q is a key";

    comm_set_xoff(false);  // as wait_key does: now Control-S is a key
    caller_types("\x11\x13");
    got.clear();
    for (int i = 0; i < 1000 && got.size() < 2; ++i)
        if (comm_char_ready()) got += comm_read_char();
    EXPECT_EQ(got, "\x11\x13");
}

// The driver holds output until the door waits; a key wait drains it first.
// An answer typed ahead (a paste) is echoed key by key, and no key's drain
// may sleep: the test clock, which each sleep would move, stays where it is.
TEST_F(CommLine, EchoingATypedAheadAnswerNeverSleeps) {
    session.door_mode = 'X';  // no time limit
    comm_open();
    caller_types("Bob\r");
    pc::test_clock_set({2025, 1, 1, 0, 10, 0, 0});
    const int32_t before = pc::ms_since_midnight();
    str<255> answer;
    read_line(answer, 20, true);
    EXPECT_EQ(pc::ms_since_midnight(), before);
    pc::test_clock_off();
    EXPECT_EQ(answer.view(), "Bob");
    comm_drain();
    EXPECT_EQ(caller_reads(3), "Bob");
}

TEST_F(CommLine, HangUpEndsTheSessionToldOnlyInDoorModes) {
    struct {
        char mode;
        bool told;
    } cases[] = {{'-', true}, {'N', true}, {'K', false}, {'G', false}, {'X', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (caller_fd < 0) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            close(door);
            door = sv[0];
            caller_fd = sv[1];
            pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(door));
        }
        session.door_mode = c.mode;
        session.session_ended = false;
        testing::collect_std_output();
        std::remove(path("CALLER").c_str());
        comm_open();
        check_carrier();
        EXPECT_FALSE(session.session_ended);
        hang_up_now(0);
        pc::idle_wait(0);
        check_carrier();
        EXPECT_TRUE(session.session_ended);
        EXPECT_EQ(testing::screen_text().find("Carrier Lost ...") != std::string::npos, c.told)
            << testing::screen_text();
        EXPECT_EQ(get("CALLER").find("      Carrier Lost ...") != std::string::npos, c.told);
        comm_close();
    }
}

TEST_F(CommLine, KeyWaitEndsWith227WhenTheCallerHangsUp) {
    session.door_mode = 'X';  // no time limit: only the line can end this wait
    comm_open();
    caller_types("k");
    EXPECT_EQ(wait_key(), 'k');
    hang_up_now(0);
    EXPECT_EQ(wait_key(), lost_key_code);
    EXPECT_TRUE(session.session_ended);
}

// The caller's typing is taken in runs as the key wait gives it key by key:
// a control key ends a run and comes from the wait, the code that means the
// line is gone is dropped, and after a hang-up the wait tells it.
TEST_F(CommLine, TypingFromTheLineIsTakenInRuns) {
    session.door_mode = 'X';  // no time limit
    comm_open();
    caller_types(
        "ab\x03"
        "cd\xe3"
        "e\r");
    auto run = [] {
        uint8_t keys[16];
        const int n = take_typed_keys(keys, 16);
        return std::string(reinterpret_cast<const char*>(keys), size_t(n));
    };
    key_input.key_from_remote = false;
    EXPECT_EQ(run(), "ab");
    EXPECT_TRUE(key_input.key_from_remote);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(wait_key(), 3);
    EXPECT_EQ(run(), "cde\r");
    hang_up_now(0);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(wait_key(), lost_key_code);
}

// Typing goes round the end of the receive ring between the runs that take it.
TEST_F(CommLine, TypingIsTakenWholeAcrossTheReceiveRingsEnd) {
    session.door_mode = 'X';  // no time limit
    comm_open();
    std::string typed;
    for (int i = 0; typed.size() < 3 * size_t(ring_size); ++i)
        typed += char('a' + i % 26);
    std::string got;
    for (size_t at = 0; at < typed.size(); at += 700) {
        caller_types(std::string_view(typed).substr(at, 700));
        uint8_t keys[1000];
        for (int n; (n = take_typed_keys(keys, 1000)) > 0;)
            got.append(reinterpret_cast<const char*>(keys), size_t(n));
    }
    EXPECT_EQ(got, typed);
}

TEST_F(CommLine, OutputToACallerWhoStopsReadingWaitsOnlyUntilTheHangUp) {
    int small = 4096;
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    comm_open();
    const std::string piece(255, 'x');
    // A screenful goes out at once: the driver's queue takes what the stream does not.
    for (int i = 0; i < 8; ++i)
        comm_send(piece);
    EXPECT_TRUE(comm_carrier());

    // Far more than any buffer holds: the sender waits for room, and the wait
    // ends when the caller hangs up, here from a timer since this thread is busy.
    struct sigaction sa = {};
    sa.sa_handler = hang_up_now;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval t = {};
    t.it_value.tv_usec = 200000;
    setitimer(ITIMER_REAL, &t, nullptr);
    for (int i = 0; i < 4000 && caller_fd >= 0; ++i)
        comm_send(piece);
    signal(SIGALRM, SIG_DFL);
    EXPECT_LT(caller_fd, 0) << "the sends ended only with the hang-up";
    EXPECT_FALSE(comm_carrier());
    comm_drain();  // returns: nobody is left to wait for
    check_carrier();
    EXPECT_TRUE(session.session_ended);
}

}  // namespace
}  // namespace mardux
