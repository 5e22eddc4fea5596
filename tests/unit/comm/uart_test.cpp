// The door's own UART driver with a pseudo-terminal as the caller's line
// (ZULCOMn), under the test clock: the port table, text both ways, seven-bit
// input, 227 and Control-K on receipt, XON/XOFF, CTS with the [FLOW]
// indicator (the modem status forced), the throttle, hang-up and close.
#include "comm/uart.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/comm.h"
#include "comm/key_input.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "state/session.h"
#include "term/line_input.h"
#include "term/output.h"
#include "unit/support/board_dir.h"
#include "unit/support/pty.h"

namespace mardux {
namespace {

using testing::screen_text;

// The table test checks the values uart_setup leaves for a port number and its environment
// overrides; the later tests run the driver over a real device. In the fixture, the test holds the
// caller's end of a pty pair as master and the driver opens the other end through ZULCOM1. Bytes
// typed on master reach the rings only as the driver is serviced, so tests keep calling
// comm_char_ready until the expected state appears. Board, session, uart and io are globals shared
// by these tests: SetUp must fill them before comm_open, and TearDown puts them back after
// comm_close.
TEST(UartSetup, PortTableAndEnvironment) {
    struct {
        const char* combase;
        const char* comirq;
        int16_t port;
        uint16_t base;
        uint16_t irq;
        int16_t port_after;
    } cases[] = {
        {nullptr, nullptr, 1, 0x3F8, 4, 1}, {nullptr, nullptr, 2, 0x2F8, 3, 2},
        {nullptr, nullptr, 4, 0x2E8, 3, 4}, {nullptr, nullptr, 7, 0x2E8, 5, 7},
        {nullptr, nullptr, 8, 0x3E8, 5, 8}, {"1016", "4", 2, 0x3F8, 4, 2},
        {"3F8", nullptr, 1, 38, 4, 1},     // written in hexadecimal, read as its digits
        {nullptr, nullptr, 5, 0, 0, 0},    // no address without COMBASE and COMIRQ
        {"1000", nullptr, 6, 1000, 0, 0},  // an address is not enough
        {"1000", "9", 6, 1000, 9, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + (c.combase ? c.combase : "-"));
        c.combase ? pc::env_set("COMBASE", c.combase) : pc::env_unset("COMBASE");
        c.comirq ? pc::env_set("COMIRQ", c.comirq) : pc::env_unset("COMIRQ");
        board.com_port = c.port;
        uart_setup();
        EXPECT_EQ(board.com_port, c.port_after);
        // A port that was refused comes back as 0, and its base and IRQ are then not checked.
        if (c.port_after != 0) {
            EXPECT_EQ(uart.uart_base, c.base);
            EXPECT_EQ(uart.uart_irq, c.irq);
            // The vector is the IRQ plus 8 and the mask is one bit: IRQ 4 gives vector 12 and mask
            // 0x10.
            EXPECT_EQ(uart.irq_vector, 8 + c.irq);
            EXPECT_EQ(uart.irq_mask, 1 << c.irq);
        }
    }
    pc::env_unset("COMBASE");
    pc::env_unset("COMIRQ");
    board.com_port = 0;
    // 0xFFFF is also what comm_close leaves in uart_base, so later tests start from a closed port.
    uart.uart_base = uart.uart_irq = 0xFFFF;
}

// The test's stand-in for the serial interrupt: after `calls_left` service
// passes it lets CTS come back, as a modem whose buffer has room again.
int calls_left = -1;
// The count is lowered before it is tested: from 3, the third pass ends the forced status, and
// uart_isr in that same pass already sees CTS. At 0 or below the count stands still and the pass
// is plain uart_isr.
void cts_returns_later() {
    if (calls_left > 0 && --calls_left == 0) pc::serial_test_modem_status(-1);
    uart_isr();
}

class UartPty : public testing::BoardDirTest {
  protected:
    int master = -1;
    int slave = -1;

    void SetUp() override {
        BoardDirTest::SetUp();
        // A fatal failure inside a helper returns only from the helper; the wrapper makes SetUp
        // stop too, before comm_open runs without a device.
        ASSERT_NO_FATAL_FAILURE(testing::open_pty_pair(master, slave, "ZULCOM1"));
        pc::env_unset("NOCD");
        pc::env_unset("COMBASE");
        pc::env_unset("COMIRQ");
        session.use_fossil = false;
        session.local_session = false;
        board.com_port = 1;
        board.cts_ignore = false;
        uart.seven_bit = false;
        uart.xoff_char = 0x13;
        session.session_ended = false;
        session.door_mode = 'X';
        std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
        comm_open();
        ASSERT_TRUE(pc::serial_is_open());
    }
    void TearDown() override {
        // The forced status must end before comm_close, which sends queued text first and would
        // otherwise find CTS still held down.
        pc::serial_test_modem_status(-1);
        calls_left = -1;
        comm_close();
        testing::close_pty_pair(master, slave, "ZULCOM1");
        session.use_fossil = true;
        session.local_session = true;
        board.com_port = 0;
        uart.seven_bit = false;
        io.line_count = 0;
        session.door_mode = '-';
        io.pending_keys.clear();
        io.stacked_line.clear();
        BoardDirTest::TearDown();
    }
    void caller_types(std::string_view s) {
        ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
    }
    std::string caller_reads(size_t want) { return testing::read_at_least(master, want); }
    // What the caller could read at once; for checking that nothing was sent.
    std::string caller_now() { return testing::read_now(master); }
    // Runs the driver until the caller's XOFF has arrived.
    void until_held() {
        // Up to 400 waits of 5 ms give about two seconds of real time; poll without descriptors is
        // only a sleep. The assertion after the loop tells a timeout from success.
        for (int i = 0; i < 400 && !uart.xoff_held; ++i) {
            comm_char_ready();
            poll(nullptr, 0, 5);
        }
        ASSERT_TRUE(uart.xoff_held);
    }
    // Every character the door receives within the deadline.
    std::string door_reads(size_t want) {
        // On a timeout the text got so far is returned, so the caller's comparison fails and shows
        // what did arrive.
        std::string got;
        for (int i = 0; i < 400 && got.size() < want; ++i) {
            if (comm_char_ready())
                got += comm_read_char();
            else
                poll(nullptr, 0, 5);
        }
        return got;
    }
};

TEST_F(UartPty, TextBothWays) {
    EXPECT_TRUE(comm_carrier());
    comm_send("Hello, caller\r\n");
    comm_drain();
    EXPECT_EQ(caller_reads(15), "Hello, caller\r\n");
    caller_types("hi\r");
    EXPECT_EQ(door_reads(3), "hi\r");
}

TEST_F(UartPty, SevenBitInputAndTheLostCodeNeverDelivered) {
    // The literal is split because a hex escape takes in all hex digits that follow, and the b
    // would become part of it.
    caller_types(
        "a\xE3"
        "b");
    EXPECT_EQ(door_reads(2), "ab") << "a received 227 is dropped";
    uart.seven_bit = true;
    // Without the top bit 0xC8 is 0x48, H, and 0xE9 is 0x69, i.
    caller_types("\xC8\xE9");
    EXPECT_EQ(door_reads(2), "Hi");
}

TEST_F(UartPty, ControlKPurgesBothRingsAndTheTypedAheadAtOnce) {
    pc::serial_test_modem_status(0x80);  // carrier, no CTS: output stays in the ring
    comm_send("never to be seen");
    caller_types("abc");
    // This pass brings typed text into the receive ring, so Control-K has something to purge on
    // both sides.
    EXPECT_TRUE(comm_char_ready());
    EXPECT_GT(uart.transmit_ring.count, 0);
    io.pending_keys = "xyz";
    io.stacked_line = "Y N";
    caller_types("\x0B");
    // A line count of 9000 is the sign that Control-K has been handled.
    for (int i = 0; i < 400 && io.line_count != 9000; ++i) {
        comm_char_ready();
        poll(nullptr, 0, 5);
    }
    EXPECT_EQ(io.line_count, 9000);
    EXPECT_EQ(uart.transmit_ring.count, 0);
    EXPECT_EQ(uart.receive_ring.count, 0) << "Control-K is not stored, and took abc with it";
    EXPECT_TRUE(io.pending_keys.empty());
    EXPECT_TRUE(io.stacked_line.empty());
    pc::serial_test_modem_status(-1);
    // With CTS back, anything the purge had left in the transmit ring would now reach the caller.
    comm_drain();
    EXPECT_EQ(caller_now(), "");
    EXPECT_EQ(wait_key(), 11) << "the key wait reports the abort";
}

TEST_F(UartPty, XoffHoldsOutputUntilAnyCharacterWhichIsDropped) {
    caller_types("\x13");
    until_held();
    comm_send("abc");
    // This pass gives the driver a chance to send, so the three characters still queued show that
    // the hold works.
    comm_char_ready();
    EXPECT_EQ(caller_now(), "");
    EXPECT_EQ(uart.transmit_ring.count, 3);
    caller_types("z");
    for (int i = 0; i < 400 && uart.xoff_held; ++i) {
        comm_char_ready();
        poll(nullptr, 0, 5);
    }
    EXPECT_FALSE(uart.xoff_held);
    comm_drain();
    EXPECT_EQ(caller_reads(3), "abc");
    EXPECT_EQ(uart.receive_ring.count, 0) << "the character that restarted output is dropped";

    comm_set_xoff(false);  // as wait_key does: Control-S is then a key
    caller_types("\x13");
    EXPECT_EQ(door_reads(1), "\x13");
    EXPECT_FALSE(uart.xoff_held);
}

TEST_F(UartPty, ThrottleWaitsForRoomWithTheFlowIndicatorShown) {
    pc::serial_test_modem_status(0x80);  // CTS down: nothing leaves the ring
    pc::serial_set_vector(cts_returns_later);
    std::string expected;
    // Eleven pieces of 255 make 2805. The eleventh finds 2550 queued and still does not wait, so
    // waiting starts at a higher level than the 2400 at which it ends. A different letter in each
    // piece makes lost or reordered text visible.
    for (int i = 0; i < 11; ++i) {
        const std::string piece(255, char('A' + i));
        comm_send(piece);
        expected += piece;
    }
    EXPECT_EQ(uart.transmit_ring.count, 2805);
    screen_text().clear();
    // Armed only now, so that passes made while the ring was filling cannot use up the count.
    calls_left = 3;
    const std::string last(255, 'Z');
    comm_send(last);
    expected += last;
    EXPECT_LE(uart.transmit_ring.count, 2400 + 255) << "waited until no more than 2400 were queued";
    // Six backspaces, six blanks and six more backspaces erase the indicator and leave the cursor
    // where it was.
    EXPECT_EQ(screen_text(), "[FLOW]\b\b\b\b\b\b      \b\b\b\b\b\b");
    comm_drain();
    EXPECT_EQ(caller_reads(expected.size()), expected) << "in order, nothing lost";
}

TEST_F(UartPty, CtsIgnoredSendsWithoutIt) {
    board.cts_ignore = true;
    pc::serial_test_modem_status(0x80);
    screen_text().clear();
    comm_send("go");
    comm_drain();
    EXPECT_EQ(caller_reads(2), "go");
    EXPECT_EQ(screen_text(), "") << "no flow indicator when CTS is ignored";
}

TEST_F(UartPty, DrainHeldByCtsEndsWhenTheCarrierGoes) {
    // Neither carrier nor CTS: CTS will not return here, so only the lost carrier can end the
    // drain.
    pc::serial_test_modem_status(0x00);
    comm_send("stuck");
    screen_text().clear();
    comm_drain();
    EXPECT_EQ(uart.transmit_ring.count, 5) << "returned with the text still queued";
    EXPECT_EQ(screen_text(), "[FLOW]\b\b\b\b\b\b      \b\b\b\b\b\b");
}

TEST_F(UartPty, HangUpIsLostCarrierAnd227) {
    // Output is put on hold first, so that the hang-up has a hold to release.
    caller_types("\x13");
    until_held();
    close(master);
    // Marks the descriptor as closed, since TearDown hands master to close_pty_pair.
    master = -1;
    EXPECT_FALSE(comm_carrier());
    // The cast matters where char is signed: 227 would otherwise compare as -29.
    EXPECT_EQ(uint8_t(comm_read_char()), lost_key_code);
    EXPECT_FALSE(uart.xoff_held) << "held output is released for the drain that follows";
    comm_send("into the void");
    comm_drain();
    EXPECT_EQ(wait_key(), lost_key_code);
    EXPECT_TRUE(session.session_ended);
}

TEST_F(UartPty, LoweringDtrHangsUp) {
    // Carrier is confirmed with DTR up, so its loss afterwards comes from lowering DTR.
    comm_raise_dtr();
    EXPECT_TRUE(comm_carrier());
    comm_lower_dtr();
    EXPECT_FALSE(comm_carrier());
}

TEST_F(UartPty, FullReceiveRingDropsTheRest) {
    const std::string lots(3100, 'r');
    caller_types(lots);
    for (int i = 0; i < 400 && uart.receive_ring.count < ring_size; ++i) {
        comm_char_ready();
        poll(nullptr, 0, 5);
    }
    EXPECT_EQ(uart.receive_ring.count, ring_size);
    // The 3100 characters are more than the ring holds; further passes must neither raise the
    // count nor wrap it.
    for (int i = 0; i < 20; ++i)
        comm_char_ready();
    EXPECT_EQ(uart.receive_ring.count, ring_size);
}

TEST_F(UartPty, CloseGivesTheDeviceBackOnce) {
    struct termios during;
    // The test's own slave descriptor stays open across comm_close, so the terminal settings can
    // be compared before and after.
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    comm_send("last words");
    comm_close();
    EXPECT_EQ(caller_reads(10), "last words") << "queued text goes out before the close";
    EXPECT_FALSE(pc::serial_is_open());
    EXPECT_EQ(uart.uart_base, 0xFFFF);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    comm_close();  // nothing
}

// Without the fixture, this test sets and restores the globals itself. Sending and draining must
// return although nothing can take the text.
TEST(UartNoDevice, APortWhoseDeviceCannotBeHadHasNoCarrier) {
    pc::env_set("ZULCOM1", "/nonexistent/ttyS0");
    session.use_fossil = false;
    session.local_session = false;
    board.com_port = 1;
    comm_open();
    EXPECT_FALSE(comm_carrier());
    comm_send("nobody");
    comm_drain();
    EXPECT_FALSE(comm_char_ready());
    comm_close();
    pc::env_unset("ZULCOM1");
    session.use_fossil = true;
    session.local_session = true;
    board.com_port = 0;
}

}  // namespace
}  // namespace mardux
