// The FOSSIL layer against a scripted driver in the interrupt 14h vector:
// which functions it calls and in what order, the flow-control word sent
// only on a change, the poll into the receive ring, the output bias for both
// kinds of driver, and the waits that end when the carrier goes.
#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "door/pcboard_dat.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "state/session.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

// Runs the comm calls with a fake handler in the interrupt 14h vector, which logs the registers of
// each call and answers from one global set of switches. A test sets the switches, opens the port,
// works through the comm functions, then compares the logged functions, the text sent and the
// receive ring with what it expects. The switches are read at call time, so a test can change
// driver, carrier or input halfway. Port state outlives a single open, so tests that go through
// several drivers close the port between them.
struct call_record {
    uint8_t function;
    uint8_t al;
    uint16_t dx;
};

// The scripted driver; every test starts from a fresh one.
struct fake_driver {
    // When false, AX comes back as it went in, still holding the function number, and the layer
    // finds no 1954h signature there.
    bool answers_1c = true;
    bool answers_04 = true;
    bool blocks = false;     // 18h and 19h move blocks; otherwise they are unknown functions
    bool peek_works = true;  // 20h delivers; otherwise only 1Bh and 02h do
    int block_room = -1;     // bytes one 19h call takes at most; -1: any number
    bool carrier = true;
    bool whole_buffer_free_when_idle = true;
    uint16_t out_queued = 0;
    // With the default 0 queued text never shrinks, so a wait for an empty buffer can then end
    // only through the carrier.
    uint16_t drained_per_info = 0;  // what leaves the output buffer between two 1Bh calls
    int refusals = 0;               // 0Bh calls refused before one is accepted; -1: all
    std::string input;
    std::string sent;
    std::vector<call_record> calls;

    // The default -1 matches whatever AL held; it is an int so that 0 can still be asked for as a
    // real AL value.
    int count(uint8_t function, int al = -1) const {
        int n = 0;
        for (const call_record& c : calls)
            if (c.function == function && (al < 0 || c.al == al)) ++n;
        return n;
    }
    std::vector<uint8_t> functions() const {
        std::vector<uint8_t> f;
        for (const call_record& c : calls)
            f.push_back(c.function);
        return f;
    }
};

// Global because the handler is a plain function that gets only the registers and a buffer
// pointer.
fake_driver fake;

// AH selects the function and AL carries its argument; es_di is the caller's buffer for the block
// and info calls. A function the fake does not know leaves the registers untouched.
void fake_int14(pc::int14_regs& r, uint8_t* es_di) {
    const uint8_t function = uint8_t(r.ax >> 8);
    const uint8_t al = uint8_t(r.ax);
    // Logged before the answer is chosen, so refused and unknown calls count too.
    fake.calls.push_back({function, al, r.dx});
    switch (function) {
        case 0x1C:
            if (fake.answers_1c) r.ax = 0x1954;
            break;
        case 0x04:
            if (fake.answers_04) r.ax = 0x1954;
            break;
        case 0x03:
            r.ax = uint16_t(0x2008 | (fake.carrier ? 0x80 : 0));
            break;
        case 0x0B:
            if (fake.refusals != 0) {
                // Only a positive count runs down; -1 stays as it is and refuses for good.
                if (fake.refusals > 0) --fake.refusals;
                r.ax = 0;
            } else {
                fake.sent += char(al);
                r.ax = 1;
            }
            break;
        case 0x20:
            if (fake.peek_works && !fake.input.empty()) {
                // The cast keeps AH at 0 for bytes above 7Fh: E3h must come back as 00E3h, not
                // sign-extended to FFE3h, which would look much like the "nothing there" answer
                // below.
                r.ax = uint8_t(fake.input[0]);
                fake.input.erase(0, 1);
            } else {
                r.ax = 0xFFFF;
            }
            break;
        case 0x18:
            if (fake.blocks) {
                // Never more than the CX bytes the caller has room for; an empty input gives 0,
                // which differs from the untouched AX of a driver without 18h.
                const size_t n = std::min<size_t>(r.cx, fake.input.size());
                std::memcpy(es_di, fake.input.data(), n);
                fake.input.erase(0, n);
                r.ax = uint16_t(n);
            }
            break;
        case 0x19:
            if (fake.blocks) {
                size_t n = r.cx;
                if (fake.block_room >= 0) n = std::min<size_t>(n, size_t(fake.block_room));
                fake.sent.append(reinterpret_cast<const char*>(es_di), n);
                r.ax = uint16_t(n);
            }
            break;
        case 0x02:
            // Answers at once even with no input, so a wrong call shows up in the log instead of
            // hanging the test.
            r.ax = fake.input.empty() ? 0x8000 : uint8_t(fake.input[0]);
            if (!fake.input.empty()) fake.input.erase(0, 1);
            break;
        case 0x1B: {
            fossil_info_record info = {};
            info.record_size = 19;
            info.in_size = 512;
            // Waiting input shows here only when 20h does not deliver: "hi!" then gives 509 free
            // of 512.
            info.in_free = uint16_t(512 - (fake.peek_works ? 0 : fake.input.size()));
            info.out_size = 1024;
            const int idle_free = fake.whole_buffer_free_when_idle ? 1024 : 1023;
            info.out_free = uint16_t(idle_free - fake.out_queued);
            std::memcpy(es_di, &info, std::min<size_t>(r.cx, sizeof info));
            r.ax = 19;
            // Drains after the report is filled in, so a call sees the state before its own drain:
            // 5 queued with 1 drained per call is reported as 5, 4, 3, 2, 1, 0. The comparison
            // keeps the unsigned count from wrapping below zero.
            fake.out_queued = fake.out_queued > fake.drained_per_info
                                  ? uint16_t(fake.out_queued - fake.drained_per_info)
                                  : 0;
            break;
        }
        default:
            break;
    }
}

class FossilLayer : public testing::BoardDirTest {
  protected:
    pc::int14_handler old = nullptr;

    void SetUp() override {
        BoardDirTest::SetUp();
        fake = fake_driver{};
        old = pc::int14_set_vector(fake_int14);
        session.use_fossil = true;
        session.local_session = false;
        board.com_port = 2;
        // No flow word has this value, so the first open of each test has to send one.
        fossil.fossil_last_flow = -1;
        fossil.fossil_out_bias = 1;
        // Unset so that results do not depend on the environment the tests are started from.
        pc::env_unset("NOCD");
        pc::env_unset("COMBASE");
        pc::env_unset("COMIRQ");
    }
    void TearDown() override {
        // Must come before the vector is put back, so that the release call still reaches the
        // fake. After a test that closed the port itself this makes no call.
        comm_close();
        pc::int14_set_vector(old);
        session.local_session = true;
        board.com_port = 0;
        // The ring is global; characters left in it would be read by the next test.
        ring_clear(uart.receive_ring);
        BoardDirTest::TearDown();
    }
    // Drops the calls made by the open, so that a test's counts cover only its own actions.
    void open_and_forget_calls() {
        comm_open();
        fake.calls.clear();
    }
};

TEST_F(FossilLayer, InitialisedWith1ChIsReleasedWith1Dh) {
    comm_open();
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x1C, 0x0F, 0x10, 0x09, 0x0A}));
    for (const call_record& c : fake.calls)
        EXPECT_EQ(c.dx, 1) << "port 2 is FOSSIL port 1";
    EXPECT_EQ(fake.calls[1].al, 0xEB) << "flow control on";
    EXPECT_EQ(fake.calls[2].al, 0x00) << "the driver's Control-C/K checks off";
    comm_open();
    EXPECT_EQ(fake.calls.size(), 5u) << "a second open does nothing";

    fake.calls.clear();
    comm_close();
    comm_close();
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x1D}));
}

// The layer has to remember which function answered, since the release must match it: 1Ch pairs
// with 1Dh, 04h with 05h.
TEST_F(FossilLayer, DriverNeeding04hIsReleasedWith05h) {
    fake.answers_1c = false;
    comm_open();
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x1C, 0x04, 0x0F, 0x10, 0x09, 0x0A}));
    fake.calls.clear();
    comm_close();
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x05}));
}

TEST_F(FossilLayer, NoDriverIsFatal) {
    fake.answers_1c = fake.answers_04 = false;
    // The exit happens in a child process, so this process never opens the port. The message names
    // the board's port 2, not the FOSSIL number 1.
    EXPECT_EXIT(comm_open(), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(" Error: FOSSIL driver not present! COM channel: 2\r\n"),
              std::string::npos)
        << door_err();
}

TEST_F(FossilLayer, FlowControlWordGoesOnlyWhenItChanges) {
    open_and_forget_calls();
    // As wait_key sets it before each of two waits in a row.
    comm_set_xoff(false);
    comm_set_xoff(false);
    EXPECT_EQ(fake.count(0x0F), 1);
    EXPECT_EQ(fake.count(0x0F, 0xF2), 1);
    // The open had set EBh and the waits changed it to F2h, so the first send has to put EBh back;
    // the second finds it already set. That makes two 0Fh calls in all.
    comm_send("a");
    comm_send("b");
    EXPECT_EQ(fake.count(0x0F), 2);
    EXPECT_EQ(fake.count(0x0F, 0xEB), 1);
    EXPECT_EQ(fake.sent, "ab");
}

TEST_F(FossilLayer, PollTakesWhatTheDriverHolds) {
    struct {
        const char* driver;
        bool blocks, peek_works;
        std::vector<uint8_t> first_poll, later_poll;
        // Characters in the ring after one poll: a block read takes all of "hi!", the other two
        // ways take one character each.
        int16_t polled;
    } cases[] = {
        {"block read", true, true, {0x18}, {0x18}, 3},
        // A driver that does not know 18h is not asked again.
        {"fetch", false, true, {0x18, 0x20}, {0x20}, 1},
        {"receive", false, false, {0x18, 0x20, 0x1B, 0x02}, {0x20, 0x1B, 0x02}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        fake.blocks = c.blocks;
        fake.peek_works = c.peek_works;
        fake.input = "hi!";
        open_and_forget_calls();
        EXPECT_TRUE(comm_char_ready());
        EXPECT_EQ(fake.functions(), c.first_poll);
        EXPECT_EQ(uart.receive_ring.count, c.polled);
        EXPECT_EQ(comm_read_char(), 'h');
        // Arrives behind what is still unread, so the reads below also check that ring and driver
        // together keep the order.
        fake.input += "?";
        fake.calls.clear();
        EXPECT_TRUE(comm_char_ready());
        EXPECT_EQ(fake.functions(), c.later_poll);
        EXPECT_EQ(comm_read_char(), 'i');
        EXPECT_EQ(comm_read_char(), '!');
        EXPECT_EQ(comm_read_char(), '?');
        fake.calls.clear();
        EXPECT_FALSE(comm_char_ready());
        EXPECT_EQ(fake.count(0x02), 0) << "an empty driver is never asked to receive";
        // Closing also makes the layer forget what the driver lacked: the "receive" case expects
        // 18h to be tried again although "fetch" had just found it missing.
        comm_close();
    }
}

TEST_F(FossilLayer, FullReceiveRingLeavesTheRestWithTheDriver) {
    for (bool blocks : {false, true}) {
        SCOPED_TRACE(blocks);
        fake.blocks = blocks;
        open_and_forget_calls();
        fake.input = std::string(size_t(ring_size), 'x') + "!";
        // Without blocks a poll brings one character, so filling the ring takes ring_size polls;
        // the six further ones must leave the last character alone.
        for (int i = 0; i <= ring_size + 5; ++i)
            comm_char_ready();
        EXPECT_EQ(uart.receive_ring.count, ring_size);
        EXPECT_EQ(fake.input, "!") << "what the ring cannot take stays with the driver";
        for (int i = 0; i < ring_size - 4; ++i)
            ASSERT_EQ(comm_read_char(), 'x');
        // The head is now at the end of the buffer: a block read goes on at its start.
        fake.input += "abcdefgh";
        // Four x are still unread, so the rest must come behind them: 4 + 1 + 8 characters in the
        // order they arrived.
        EXPECT_TRUE(comm_char_ready());
        std::string got;
        while (comm_char_ready())
            got += comm_read_char();
        EXPECT_EQ(got, "xxxx!abcdefgh");
        comm_close();
    }
}

TEST_F(FossilLayer, CharactersArriveAsReceived) {
    uart.seven_bit = true;  // stripping is the UART driver's, not the FOSSIL layer's
    open_and_forget_calls();
    fake.input = "\xE3\xC4";
    EXPECT_EQ(uint8_t(comm_read_char()), 0xE3) << "a received 227 is stored like any character";
    EXPECT_EQ(uint8_t(comm_read_char()), 0xC4);
    // TearDown does not reset this flag, so it has to be put back here.
    uart.seven_bit = false;
}

// With no input the read would otherwise wait on; the lost carrier ends it. The code equals a
// received E3h, so only the carrier check tells the two apart.
TEST_F(FossilLayer, ReadingWhenTheCarrierGoesGives227) {
    open_and_forget_calls();
    fake.carrier = false;
    EXPECT_EQ(uint8_t(comm_read_char()), lost_key_code);
    EXPECT_FALSE(comm_carrier());
}

// The bias is what an idle driver's size minus free comes to: 1024 - 1024 = 0 for one kind, 1024 -
// 1023 = 1 for the other. The drain has to settle on the right one, or it would wait for a buffer
// that is already empty.
TEST_F(FossilLayer, OutputBiasFitsBothKindsOfDriver) {
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        // Back to the starting value, because the pass before may have lowered it to 0.
        fossil.fossil_out_bias = 1;
        fake.whole_buffer_free_when_idle = whole;
        open_and_forget_calls();
        comm_drain();
        EXPECT_EQ(fake.count(0x1B), 1) << "an idle driver: the drain returns at once";
        EXPECT_EQ(fossil.fossil_out_bias, whole ? 0 : 1);
        EXPECT_EQ(fossil_pending_out(), 0);

        fake.out_queued = 5;
        fake.drained_per_info = 1;
        fake.calls.clear();
        comm_drain();
        EXPECT_EQ(fake.out_queued, 0) << "waited until the driver's buffer was empty";
        comm_close();
    }
}

TEST_F(FossilLayer, DrainAndSendStopWhenTheCarrierGoes) {
    open_and_forget_calls();
    fake.out_queued = 10;
    fake.carrier = false;
    comm_drain();
    EXPECT_EQ(fake.out_queued, 10) << "returned with text still queued";

    // Refusing for good, so the send can end only by seeing that the carrier is gone, here after a
    // single try.
    fake.refusals = -1;
    comm_send("never");
    EXPECT_EQ(fake.sent, "");
    EXPECT_EQ(fake.count(0x0B), 1);
}

TEST_F(FossilLayer, SendRepeatsACharacterUntilTheDriverTakesIt) {
    open_and_forget_calls();
    fake.refusals = 3;
    comm_send("ok");
    EXPECT_EQ(fake.sent, "ok");
    // Three refusals and one acceptance for the o, then one call for the k.
    EXPECT_EQ(fake.count(0x0B), 5);
    EXPECT_EQ(fake.count(0x0B, 'o'), 4) << "the same character until it is taken";
}

TEST_F(FossilLayer, SendGoesInBlocksWhileTheDriverTakesThem) {
    fake.blocks = true;
    fake.block_room = 3;
    open_and_forget_calls();
    comm_send("hello");
    EXPECT_EQ(fake.sent, "hello");
    EXPECT_EQ(fake.count(0x19), 2) << "three, then the two the driver had no room for";
    EXPECT_EQ(fake.count(0x0B), 0);

    // A full buffer that no caller empties any more.
    fake.block_room = 0;
    fake.carrier = false;
    fake.calls.clear();
    comm_send("gone");
    EXPECT_EQ(fake.sent, "hello");
    EXPECT_EQ(fake.count(0x19), 1);
    // Closed while the old fake is still in place, so that the next open starts anew and asks for
    // 19h again.
    comm_close();

    // A driver without 19h gets the text a character at a time, and the next text too.
    fake = fake_driver{};
    open_and_forget_calls();
    comm_send("ab");
    comm_send("c");
    EXPECT_EQ(fake.sent, "abc");
    // 19h is tried once, for the first text only; no 0Fh appears because the open already set the
    // sending flow word.
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x19, 0x0B, 0x0B, 0x0B}));
}

TEST_F(FossilLayer, DtrCalls) {
    open_and_forget_calls();
    comm_lower_dtr();
    comm_raise_dtr();
    EXPECT_EQ(fake.functions(), (std::vector<uint8_t>{0x06, 0x06}));
    EXPECT_EQ(fake.calls[0].al, 0);
    EXPECT_EQ(fake.calls[1].al, 1);
}

// The fake's carrier is on, yet none is reported: without a port the driver is not even asked.
TEST_F(FossilLayer, NoPortNoCallsNoCarrier) {
    board.com_port = 0;
    comm_open();
    comm_send("x");
    EXPECT_FALSE(comm_char_ready());
    EXPECT_FALSE(comm_carrier());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(FossilLayer, PollAfterTheDriverIsReleasedReadsNothing) {
    for (bool blocks : {false, true}) {
        SCOPED_TRACE(blocks);
        fake.blocks = blocks;
        open_and_forget_calls();
        EXPECT_FALSE(comm_char_ready()) << "one look tells whether the driver reads blocks";
        comm_close();
        fake.calls.clear();
        // What the registers hold from the last call is no answer: AH 0 would read as "AL is a
        // character" to a fetch.
        fossil.fossil_regs.ax = 'Z';
        fossil.fossil_regs.cx = 1;
        fossil_poll();
        EXPECT_EQ(uart.receive_ring.count, 0);
        EXPECT_TRUE(fake.calls.empty());
    }
}

}  // namespace
}  // namespace mardux
