// The interrupt 14h stand-in over real streams: a socket pair or a pipe as
// the caller's line, a pseudo-terminal as a caller's terminal, and a child
// whose standard input and output are the caller (the default "stdio").
#include "platform/fossil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/telnet.h"
#include "platform/wait.h"
#include "unit/support/idle_wait.h"
#include "unit/support/pty.h"

namespace {

using mardux::testing::settles;
using mardux::testing::timed_wait;
using ms = std::chrono::milliseconds;

// Drives the serial driver behind pc::int14 as the door does, through register records, while the
// test plays the caller at the far end of a socket, pipe or pseudo-terminal. A ZULFOSSIL variable
// names the stream and must be set before 1Ch opens the port. Output waits in the driver's queue
// until the door idles, so helpers that read or send for the caller also run pc::idle_wait. A
// request has the function in the high byte of ax and its argument in the low byte; cx is 19, the
// length of the record that 1Bh fills. The answer comes back in ax.
pc::int14_regs call(uint8_t function, uint8_t al = 0, uint16_t port = 0, uint8_t* buf = nullptr) {
    pc::int14_regs r = {};
    r.ax = uint16_t(function << 8 | al);
    r.dx = port;
    r.cx = 19;
    pc::int14(r, buf);
    return r;
}

// Tests bit 80h of the 03h status. The call also makes the driver look at its stream, which is why
// loops that repeat it notice a hang-up without an idle wait.
bool carrier(uint16_t port = 0) {
    return call(0x03, 0, port).ax & 0x80;
}

// Joins two bytes, low byte first: 13h followed by 00h gives 19.
uint16_t word(const uint8_t* rec, int at) {
    return uint16_t(rec[at] | rec[at + 1] << 8);
}

// Everything the caller can read now, waiting up to 2 s for the first byte.
std::string drain_peer(int fd, size_t want = 1) {
    // What is queued goes out when the door idles.
    return mardux::testing::read_at_least(fd, want, [] { pc::idle_wait(0); });
}

// Bytes the caller could read right now, without waiting.
constexpr auto& peer_now = mardux::testing::read_now;

// Repeats 20h until the high byte of ax is not zero, which means that no byte is waiting. A
// received byte comes with a high byte of 0, so a data byte of FFh is not mistaken for the end.
std::string fetch_all() {
    std::string got;
    for (;;) {
        const pc::int14_regs r = call(0x20);
        if ((r.ax >> 8) != 0) return got;
        got += char(r.ax & 0xFF);
    }
}

// 0Bh answers 1 when it takes the byte and 0 when the queue is full. A failed ASSERT leaves this
// helper but not the test that called it.
void transmit(std::string_view s) {
    for (char c : s)
        ASSERT_EQ(call(0x0B, uint8_t(c)).ax, 1);
}

// What the caller sent, the driver takes in once the door idles.
void caller_sends(int caller, std::string_view s) {
    // The idle wait after the write is what moves the bytes into the driver's input buffer, so a
    // fetch can follow at once.
    ASSERT_EQ(write(caller, s.data(), s.size()), ssize_t(s.size()));
    pc::idle_wait(0);
}

// Puts the driver's port 0 on one end of a socket pair and the test on the other. The test owns
// both descriptors, and the driver only borrows the one that ZULFOSSIL1 names.
class FossilStream : public ::testing::Test {
  protected:
    int door = -1;    // the door's end of the line
    int caller = -1;  // the caller's end

    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // the door ignores it too; a write error must show as one
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        caller = sv[1];
        pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(door));
    }
    // The port is released while its descriptor is still open, because 1Dh sends held output and
    // restores the descriptor's flags. Closing comes after that.
    void TearDown() override {
        call(0x1D);
        pc::env_unset("ZULFOSSIL1");
        if (door >= 0) close(door);
        if (caller >= 0) close(caller);
    }
    // 1954h in ax is the answer of a driver that has opened the port; a test cannot go on without
    // it.
    void open_port() { ASSERT_EQ(call(0x1C).ax, 0x1954); }
    // A packet socket as the line: each write of the driver arrives as one packet.
    void count_writes() {
        // Must run before open_port: it replaces the pair made by SetUp and names the new
        // descriptor, whose number may differ.
        close(door);
        close(caller);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        door = sv[0];
        caller = sv[1];
        pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(door));
    }
    // The packets the caller could read now, without waiting.
    std::vector<std::string> packets_now() const {
        std::vector<std::string> got;
        char buf[8192];
        for (;;) {
            // A timeout of 0 keeps this from blocking: it collects what has already arrived and
            // stops at the first empty poll or at the end of the stream.
            struct pollfd p = {caller, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return got;
            const ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) return got;
            got.emplace_back(buf, size_t(n));
        }
    }
    void hang_up_caller() {
        // Setting -1 keeps TearDown from closing the number a second time, when it might belong to
        // another file.
        close(caller);
        caller = -1;
    }
};

TEST_F(FossilStream, InitialisesTalksBothWaysAndReleases) {
    // The driver switches the descriptor to non-blocking while the port is open. The flags kept
    // here show that 1Dh puts them back.
    const int flags_before = fcntl(door, F_GETFL);
    open_port();
    EXPECT_TRUE(fcntl(door, F_GETFL) & O_NONBLOCK);

    uint8_t rec[19] = {};
    // In the record, words 8 and 10 are the size and free room of the input buffer, and words 12
    // and 14 those of the output buffer. Size and room are equal when a buffer is empty.
    const pc::int14_regs info = call(0x1B, 0, 0, rec);
    EXPECT_EQ(info.ax, 19);
    EXPECT_EQ(word(rec, 0), 19);
    EXPECT_EQ(word(rec, 8), pc::fossil_in_size);
    EXPECT_EQ(word(rec, 10), pc::fossil_in_size) << "input buffer empty";
    EXPECT_EQ(word(rec, 12), pc::fossil_out_size);
    EXPECT_EQ(word(rec, 14), pc::fossil_out_size) << "output buffer empty";

    const pc::int14_regs status = call(0x03);
    EXPECT_TRUE(status.ax & 0x80) << "carrier while the stream is open";
    EXPECT_TRUE(status.ax & 0x08);

    transmit("hello");
    EXPECT_EQ(drain_peer(caller, 5), "hello");

    caller_sends(caller, "abc");
    EXPECT_EQ(fetch_all(), "abc");
    EXPECT_NE(call(0x20).ax >> 8, 0) << "nothing more to fetch";

    caller_sends(caller, "q");
    // 02h waits for a byte, so the q has to be in the driver before the call.
    EXPECT_EQ(call(0x02).ax, 'q') << "receive with wait";

    call(0x1D);
    EXPECT_EQ(fcntl(door, F_GETFL), flags_before) << "the descriptor as it was found";
    EXPECT_FALSE(carrier()) << "released: no line";
}

// The kit makes several driver calls for every line it sends (the carrier,
// the input, the buffer's room); output waits for the door to idle, so a
// burst goes out in one write. What keeps coming without an idle wait goes
// out once a frame or a batch has waited, and a hang-up or a release sends
// what is held before it.
TEST_F(FossilStream, OutputGoesOutInBurstsWhenTheDoorIdles) {
    count_writes();
    open_port();
    const auto start = std::chrono::steady_clock::now();
    uint8_t rec[19] = {};
    for (const char* line : {"one\r\n", "two\r\n", "three\r\n"}) {
        transmit(line);
        call(0x03);
        call(0x20);
        call(0x1B, 0, 0, rec);
    }
    pc::idle_wait(0);
    const auto took =
        std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> got = packets_now();
    std::string all;
    for (const std::string& packet : got)
        all += packet;
    EXPECT_EQ(all, "one\r\ntwo\r\nthree\r\n");
    // The limit grows with the time measured, so a slow machine does not fail the test: under 10
    // ms allows one packet, and 25 ms allows 1 + 2 = 3.
    EXPECT_LE(got.size(), size_t(1 + took / 10)) << "one write, and at most one more a frame";

    transmit("more");
    poll(nullptr, 0, 25);  // busy for more than a frame, without an idle wait
    // The status call sends the four bytes, as they have waited longer than a frame; no idle wait
    // is involved.
    call(0x03);
    EXPECT_EQ(packets_now(), std::vector<std::string>{"more"});

    // The 512th byte completes a batch, which goes out in the middle of the burst. The other 88 of
    // the 600 stay queued until the door idles.
    transmit(std::string(600, 'x'));
    got = packets_now();
    ASSERT_EQ(got.size(), 1u) << "a batch's worth goes without waiting";
    EXPECT_EQ(got[0].size(), 512u);
    pc::idle_wait(0);
    EXPECT_EQ(packets_now(), std::vector<std::string>{std::string(88, 'x')});

    transmit("bye");
    // 06h with 0 lowers DTR and so hangs up; what is queued must go out first or it would be lost
    // with the line.
    call(0x06, 0);
    EXPECT_EQ(packets_now(), std::vector<std::string>{"bye"}) << "sent before the hang-up";
}

TEST_F(FossilStream, ReleaseSendsWhatIsHeld) {
    count_writes();
    open_port();
    transmit("later");
    call(0x1D);
    EXPECT_EQ(packets_now(), std::vector<std::string>{"later"});
}

TEST_F(FossilStream, NamesThatGiveNoStreamAreNoDriver) {
    // The names are a descriptor that is not open, two that hold no number, and a path that does
    // not exist. 1Ch and the older 04h must both refuse each of them.
    for (const char* name : {"fd:999", "fd:x", "fd:", "/nonexistent/ttyS9"}) {
        SCOPED_TRACE(name);
        pc::env_set("ZULFOSSIL1", name);
        EXPECT_NE(call(0x1C).ax, 0x1954);
        EXPECT_NE(call(0x04).ax, 0x1954);
        EXPECT_FALSE(carrier());
    }
    // Ports are numbered 0 to 7, so 8 is the first one out of range.
    EXPECT_NE(call(0x1C, 0, 8).ax, 0x1954) << "there are eight ports";
}

TEST_F(FossilStream, EndOfFileDropsCarrierAfterTheLastBytes) {
    open_port();
    ASSERT_EQ(write(caller, "bye", 3), 3);
    // Ends just the caller's sending direction: the door reads an end of file, but the caller can
    // still receive, which the x sent below relies on.
    shutdown(caller, SHUT_WR);
    // Gives the driver up to 100 * 10 ms to see the end of the stream, and leaves as soon as the
    // carrier drops.
    for (int i = 0; i < 100 && carrier(); ++i)
        poll(nullptr, 0, 10);
    EXPECT_FALSE(carrier());
    EXPECT_EQ(fetch_all(), "bye") << "what came before the end is still read";
    EXPECT_EQ(call(0x0B, 'x').ax, 1);
    EXPECT_EQ(drain_peer(caller, 1), "x") << "the caller closed one direction only";
    // Bit 8000h reports a receive that ended without a byte. Without it the door would wait for
    // ever on a line that has ended.
    EXPECT_EQ(call(0x02).ax & 0x8000, 0x8000) << "receive with wait gives up";
    EXPECT_TRUE(settles()) << "the hung-up descriptor no longer ends every wait";
}

TEST_F(FossilStream, WriteErrorDropsCarrier) {
    open_port();
    shutdown(caller, SHUT_RD);
    // With both directions shut, the next write fails with a broken pipe error. SetUp ignores
    // SIGPIPE, so the driver gets the error and the process lives on.
    shutdown(door, SHUT_WR);  // as a socket whose far end stopped reading for good
    transmit("anyone?");
    pc::idle_wait(0);  // the door idles: its output goes out, and the write fails
    EXPECT_FALSE(carrier());
    EXPECT_EQ(call(0x0B, 'x').ax, 1) << "a dead line takes and drops output";
    // Bit 4000h says that the output buffer is empty, so a door that waits for it is not held up
    // by a dead line.
    EXPECT_EQ(call(0x03).ax & 0x4000, 0x4000) << "nothing stays queued for nobody";
}

TEST_F(FossilStream, OutputNeverBlocksWhenTheCallerDoesNotRead) {
    open_port();
    // The kernel's buffer fills first, then the driver's queue; then 0Bh refuses.
    size_t accepted = 0;
    // The bytes repeat every 251, which is no power of two, so a lost or doubled block would shift
    // the pattern: 4096 missing bytes shift it by 80.
    while (call(0x0B, uint8_t(accepted % 251)).ax == 1) {
        ++accepted;
        // Ends the loop if the driver takes bytes without limit; 10 << 20 is ten megabytes.
        ASSERT_LT(accepted, 10u << 20) << "a socket buffer is not that large";
    }
    EXPECT_GE(accepted, size_t(pc::fossil_out_size));
    uint8_t rec[19] = {};
    call(0x1B, 0, 0, rec);
    EXPECT_EQ(word(rec, 14), 0) << "no room left in the output buffer";
    EXPECT_TRUE(carrier());

    // Reading makes room in the socket, and the idle waits within drain_peer pass the driver's
    // queue on, until all the accepted bytes have come through.
    const std::string got = drain_peer(caller, accepted);
    ASSERT_EQ(got.size(), accepted);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(uint8_t(got[i]), i % 251) << "at " << i;
    call(0x1B, 0, 0, rec);
    EXPECT_EQ(word(rec, 14), pc::fossil_out_size);
}

// Like call, but cx holds the number of bytes to move. 18h reads into buf and 19h writes from it,
// and ax returns how many were moved, which may be fewer than asked.
pc::int14_regs block_call(uint8_t function, uint8_t* buf, uint16_t count) {
    pc::int14_regs r = {};
    r.ax = uint16_t(function << 8);
    r.cx = count;
    pc::int14(r, buf);
    return r;
}

TEST_F(FossilStream, BlockCallsMoveWhatThereIsInOneCall) {
    open_port();
    uint8_t buf[pc::fossil_out_size] = {};
    caller_sends(caller, "abcdef");
    EXPECT_EQ(block_call(0x18, buf, 4).ax, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
    EXPECT_EQ(block_call(0x18, buf, 100).ax, 2) << "as many as there are";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ef");
    EXPECT_EQ(block_call(0x18, buf, 100).ax, 0) << "no wait for more";

    // Blocks and single characters go out in the order given.
    std::memcpy(buf, "hello ", 6);
    EXPECT_EQ(block_call(0x19, buf, 6).ax, 6);
    transmit("you");
    EXPECT_EQ(drain_peer(caller, 9), "hello you");

    // A caller who does not read: the stream and then the queue fill, and a
    // block is taken as far as there is room.
    for (size_t i = 0; i < sizeof buf; ++i)
        buf[i] = uint8_t(i % 251);
    size_t accepted = 0;
    for (;;) {
        const uint16_t taken = block_call(0x19, buf, 1000).ax;
        ASSERT_LE(taken, 1000);
        accepted += taken;
        // A block taken in part means that the queue is full; the bytes beyond taken were not
        // accepted and are not counted.
        if (taken < 1000) break;
        ASSERT_LT(accepted, 10u << 20) << "a socket buffer is not that large";
    }
    EXPECT_EQ(block_call(0x19, buf, 1000).ax, 0) << "no room left";
    const std::string got = drain_peer(caller, accepted);
    ASSERT_EQ(got.size(), accepted);
    // Each block starts again at buf[0], so the pattern restarts every 1000 bytes: byte 1000 is 0,
    // and byte 1250 is 250. The last, partial block is a beginning of the same pattern.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(uint8_t(got[i]), (i % 1000) % 251) << "at " << i;

    // A dead line takes every block and drops it: more than the queue holds.
    hang_up_caller();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(block_call(0x19, buf, 1000).ax, 1000) << "block " << i;
        // The idle wait lets the driver try to write, find the far end closed and drop the
        // carrier.
        pc::idle_wait(0);
    }
    EXPECT_FALSE(carrier());
}

TEST_F(FossilStream, XonXoffHoldsOutputOnlyWithFlowControlOn) {
    open_port();
    // EBh selects a setting with XON/XOFF, and F2h further down one without it.
    call(0x0F, 0xEB);
    caller_sends(caller, "\x13");
    // The status call makes the driver act on the Control-S before any output is given to it.
    call(0x03);
    transmit("held");
    call(0x03);
    EXPECT_EQ(peer_now(caller), "") << "Control-S holds output";
    EXPECT_NE(call(0x03).ax & 0x4000, 0x4000) << "the output buffer is not empty";
    caller_sends(caller, "\x11");
    EXPECT_EQ(drain_peer(caller, 4), "held");
    EXPECT_EQ(fetch_all(), "") << "the driver keeps Control-S and the Control-Q that released it";
    // No output is held any more, so this second Control-Q has nothing to release and is passed on
    // as input.
    caller_sends(caller, "\x11");
    call(0x03);
    EXPECT_EQ(fetch_all(), "\x11") << "with nothing held, Control-Q is a key";

    call(0x0F, 0xF2);
    caller_sends(caller, "\x13");
    transmit("free");
    EXPECT_EQ(drain_peer(caller, 4), "free");
    EXPECT_EQ(fetch_all(), "\x13") << "without XON/XOFF, Control-S is a key";
}

TEST_F(FossilStream, TurningFlowControlOffReleasesAHold) {
    open_port();
    call(0x0F, 0xEB);
    caller_sends(caller, "\x13");
    call(0x03);
    transmit("x");
    call(0x03);
    EXPECT_EQ(peer_now(caller), "");
    // Turning flow control off must end the hold itself, since a Control-Q would now be an
    // ordinary key and could not release the output.
    call(0x0F, 0xF2);
    EXPECT_EQ(drain_peer(caller, 1), "x");
}

TEST_F(FossilStream, PurgesDropQueuedOutputAndReceivedInput) {
    open_port();
    call(0x0F, 0xEB);
    caller_sends(caller, "\x13");
    call(0x03);
    transmit("gone");
    // 09h drops the output queue. The Control-S has kept "gone" in it until now; otherwise the
    // bytes could already be in the socket, out of the driver's reach.
    call(0x09);
    EXPECT_EQ(call(0x03).ax & 0x4000, 0x4000) << "output buffer empty";
    // The Control-Q lifts the hold, so anything the purge had left in the queue would now reach
    // the caller.
    caller_sends(caller, "\x11typed");
    call(0x03);
    EXPECT_EQ(peer_now(caller), "") << "nothing was left to release";
    // Bit 0100h means that input is waiting. The loop makes sure that "typed" has arrived, or 0Ah
    // would have nothing to drop and the check would prove nothing.
    for (int i = 0; i < 100 && !(call(0x03).ax & 0x0100); ++i)
        poll(nullptr, 0, 10);
    call(0x0A);
    EXPECT_EQ(fetch_all(), "");
}

TEST_F(FossilStream, LoweringDtrHangsUpASocket) {
    open_port();
    call(0x06, 1);
    EXPECT_TRUE(carrier()) << "raising DTR changes nothing";
    call(0x06, 0);
    EXPECT_FALSE(carrier());
    char c;
    // A read of 0 bytes is the end of the stream, so the hang-up reached the far end although the
    // test still holds the door's descriptor open.
    EXPECT_EQ(read(caller, &c, 1), 0) << "the caller sees the end of the line";
    call(0x06, 1);
    EXPECT_FALSE(carrier()) << "a hung-up stream stays down";
}

TEST_F(FossilStream, FullInputBufferLeavesTheRestInTheStream) {
    open_port();
    // One hundred bytes more than the input buffer holds, so part of the text has to wait in the
    // socket.
    const std::string lots(pc::fossil_in_size + 100, 'k');
    ASSERT_EQ(write(caller, lots.data(), lots.size()), ssize_t(lots.size()));
    uint8_t rec[19] = {};
    for (int i = 0; i < 200; ++i) {
        call(0x1B, 0, 0, rec);
        if (word(rec, 10) == 0) break;
        poll(nullptr, 0, 10);
    }
    EXPECT_EQ(word(rec, 10), 0) << "input buffer full";
    // fetch_all empties the buffer through 20h, and the driver refills it from the stream on the
    // way, so the last 100 bytes come out as well.
    EXPECT_EQ(fetch_all().size(), lots.size()) << "nothing was lost: the stream kept the rest";
}

TEST_F(FossilStream, PlainStreamCarriesEveryByteUntouched) {
    open_port();
    EXPECT_EQ(peer_now(caller), "") << "a plain stream gets no telnet opening";
    std::string all;
    // The 256 values include FFh, which telnet would double, and Control-S and Control-Q, which
    // flow control would swallow; neither is in use here.
    for (int c = 0; c < 256; ++c)
        all += char(c);
    transmit(all);
    EXPECT_EQ(drain_peer(caller, 256), all);
    caller_sends(caller, all);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 256; ++i) {
        call(0x03);
        got += fetch_all();
    }
    EXPECT_EQ(got, all);
}

// The same line as a telnet stream and, in some cases, a UTF-8 caller.
class FossilCodec : public FossilStream {
  protected:
    void TearDown() override {
        // Removed here because the base fixture does not know this variable, and the next port to
        // open would still take the character set from it.
        pc::env_unset("ZULCHARSET");
        FossilStream::TearDown();
    }
    // Builds names such as telnet:fd:5. Both variables have to be set before open_port, which is
    // when the driver chooses its codecs.
    void open_as(const char* prefix, const char* charset = nullptr) {
        if (charset) pc::env_set("ZULCHARSET", charset);
        pc::env_set("ZULFOSSIL1", std::string(prefix) + "fd:" + std::to_string(door));
        open_port();
    }
    // Sends once, then polls for about a second at most until want bytes have come. It returns all
    // it fetched, so extra bytes show up in the caller's comparison.
    std::string receive(const std::string& sent, size_t want) {
        EXPECT_EQ(write(caller, sent.data(), sent.size()), ssize_t(sent.size()));
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            call(0x03);
            got += fetch_all();
            if (got.size() < want) poll(nullptr, 0, 5);
        }
        return got;
    }
};

TEST_F(FossilCodec, TelnetOpensEscapesAndDecodes) {
    open_as("telnet:");
    // The opening is three commands of three bytes each, hence 9.
    EXPECT_EQ(drain_peer(caller, 9), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03")
        << "WILL ECHO, WILL SGA, DO SGA";
    // The literal is split because b is a hexadecimal digit and would otherwise become part of the
    // \xFF escape.
    transmit(
        "a\xFF"
        "b");
    EXPECT_EQ(drain_peer(caller, 4),
              "a\xFF\xFF"
              "b");
    // The client agrees, asks for window size, and types 255 and two Enters.
    EXPECT_EQ(receive(std::string("\xFF\xFD\x01\xFF\xFB\x1F"
                                  "x\xFF\xFFy\r\0z\r\n",
                                  15),
                      6),
              "x\xFFy\rz\r");
    EXPECT_EQ(drain_peer(caller, 3), "\xFF\xFE\x1F") << "DONT NAWS, nothing for the agreement";
    // A CR at the end of one read, its LF at the start of the next.
    EXPECT_EQ(receive("q\r", 2), "q\r");
    // The driver has to remember the CR from the earlier read: the LF that completes the Enter is
    // dropped, and w is the one byte left.
    EXPECT_EQ(receive("\nw", 1), "w");
    EXPECT_EQ(peer_now(caller), "");
}

TEST_F(FossilCodec, Utf8CallerBothWays) {
    open_as("", "utf-8");
    EXPECT_EQ(peer_now(caller), "") << "not telnet: no opening";
    // Byte 18h turns into an arrow, while ESC, CR and LF pass as controls, so the colour sequence
    // still works at the caller's end.
    transmit("\xC9\xCD\xBB \x82\x1B[1m\x18\r\n");
    const std::string shown = "╔═╗ é\x1B[1m↑\r\n";
    EXPECT_EQ(drain_peer(caller, shown.size()), shown);
    // "é" cut between two reads, a character CP437 lacks, and 255 as UTF-8.
    EXPECT_EQ(receive("a\xC3", 1), "a");
    // A9h completes the C3h held from the read before and gives 82h, the euro sign gives nothing,
    // and C2h A0h gives FFh: two bytes in all.
    EXPECT_EQ(receive("\xA9€\xC2\xA0", 2), "\x82\xFF");
}

TEST_F(FossilCodec, CountsStayTheDoorsBytesWhenTheCallerDoesNotRead) {
    open_as("telnet:", "UTF-8");
    // Takes the telnet opening off the line, so that what is read later starts with the pattern.
    drain_peer(caller, 9);
    // Each door byte is three or four bytes on the wire: the kernel fills, then the
    // driver's queue, and 0Bh refuses with the door's own count of free bytes at 0.
    const std::string pattern = "\xC4\xFF\xDB";
    size_t accepted = 0;
    while (call(0x0B, uint8_t(pattern[accepted % 3])).ax == 1) {
        ++accepted;
        ASSERT_LT(accepted, 10u << 20);
    }
    EXPECT_GE(accepted, size_t(pc::fossil_out_size));
    uint8_t rec[19] = {};
    call(0x1B, 0, 0, rec);
    // The room is counted in bytes as the door gave them, not in the longer forms that go to the
    // caller, so it reaches 0 just when 0Bh refuses.
    EXPECT_EQ(word(rec, 14), 0);
    EXPECT_NE(call(0x03).ax & 0x4000, 0x4000) << "not empty";

    // The door's FFh leaves as C2h A0h, so telnet has no FFh left to double in this stream.
    std::string want;
    for (size_t i = 0; i < accepted; ++i)
        want += i % 3 == 0 ? "─" : i % 3 == 1 ? "\xC2\xA0" : "█";
    const std::string got = drain_peer(caller, want.size());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "every character whole and in order";
    call(0x1B, 0, 0, rec);
    EXPECT_EQ(word(rec, 14), pc::fossil_out_size);
    EXPECT_EQ(call(0x03).ax & 0x4000, 0x4000) << "empty again";
}

// A long text in blocks reaches the caller as each byte's form, over each
// codec: plain runs, 255, line drawing and colours mixed, as the kit sends a
// pasted screen; and once more through a queue that a caller who stopped
// reading has filled, so that the stream takes the writes in part.
TEST_F(FossilCodec, LongTextsInBlocksReachTheCallerAsEachByteEncodes) {
    const std::string line =
        "the quick brown fox \xFF jumps \xC9\xCD\xBB over\033[0;1;33m the lazy dog\r\n";
    std::string text;
    // Three times the output queue, so the text cannot fit at once and has to pass through in
    // stages.
    while (text.size() < 3 * pc::fossil_out_size)
        text += line;
    const struct {
        const char* prefix;
        const char* charset;
    } cases[] = {{"telnet:", nullptr}, {"", "UTF-8"}, {"telnet:", "UTF-8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + (c.charset ? c.charset : "CP437"));
        // Each case starts afresh: the port is released before its descriptor is closed, and
        // ZULCHARSET is cleared because open_as sets it only for a case that names one.
        call(0x1D);
        pc::env_unset("ZULCHARSET");
        close(door);
        close(caller);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        caller = sv[1];
        open_as(c.prefix, c.charset);
        if (c.prefix[0] != 0) drain_peer(caller, 9);
        // The forms one byte at a time, from the codecs themselves.
        pc::utf8_encoder encoder;
        // Applies the codecs in the order of the wire, UTF-8 first and telnet second: FFh becomes
        // FFh FFh with telnet alone, but C2h A0h as soon as UTF-8 is on. The encoder is captured
        // by reference and keeps its state between calls, so an escape sequence cut between two
        // texts is still followed.
        auto forms = [&](const std::string& door_bytes) {
            std::string wire;
            for (char b : door_bytes) {
                uint8_t u[3];
                const size_t n =
                    c.charset ? pc::utf8_encode(encoder, uint8_t(b), u) : (u[0] = uint8_t(b), 1);
                for (size_t i = 0; i < n; ++i) {
                    uint8_t t[2];
                    const size_t m = c.prefix[0] ? pc::telnet_encode(u[i], t) : (t[0] = u[i], 1);
                    wire.append(reinterpret_cast<char*>(t), m);
                }
            }
            return wire;
        };
        std::string sent;
        for (size_t at = 0; at < text.size();) {
            std::string block = text.substr(at, 200);
            const uint16_t taken =
                block_call(0x19, reinterpret_cast<uint8_t*>(block.data()), uint16_t(block.size()))
                    .ax;
            // Only the part the driver took is recorded and stepped over; the rest is offered
            // again. When nothing was taken, an idle wait makes room.
            sent += block.substr(0, taken);
            at += taken;
            if (taken == 0) pc::idle_wait(0);
        }
        std::string want = forms(sent);
        EXPECT_TRUE(drain_peer(caller, want.size()) == want) << "all of it, whole and in order";
        // Now the caller reads nothing until the queue is full.
        sent.clear();
        // The remainder keeps at below the text's length less 1000, so substr yields a full 1000
        // bytes each time and a smaller count from the driver can only mean a full queue.
        for (size_t at = 0;; at = (at + 1000) % (text.size() - 1000)) {
            std::string block = text.substr(at, 1000);
            const uint16_t taken =
                block_call(0x19, reinterpret_cast<uint8_t*>(block.data()), uint16_t(block.size()))
                    .ax;
            sent += block.substr(0, taken);
            if (taken < block.size()) break;
            ASSERT_LT(sent.size(), 10u << 20) << "a socket buffer is not that large";
        }
        // Carries on with the same encoder, matching the driver's own, which has not been reset
        // since the port was opened.
        want = forms(sent);
        const std::string got = drain_peer(caller, want.size());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "every character whole and in order";
        EXPECT_EQ(call(0x03).ax & 0x4000, 0x4000) << "empty again";
    }
}

TEST_F(FossilCodec, TelnetHangUpDropsCarrier) {
    open_as("telnet:");
    // FFh F1h is a telnet command without data, so the door must receive the three letters and
    // nothing else.
    ASSERT_EQ(write(caller, "bye\xFF\xF1", 5), 5);
    hang_up_caller();
    for (int i = 0; i < 100 && carrier(); ++i)
        poll(nullptr, 0, 10);
    EXPECT_FALSE(carrier());
    EXPECT_EQ(fetch_all(), "bye");
    EXPECT_TRUE(settles());
}

TEST(FossilNames, BadNamesSayWhy) {
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {
        {"telnet:/dev/ttyS0", "ZULFOSSIL1=telnet:/dev/ttyS0: telnet: must be followed by"},
        {"fd:x", "ZULFOSSIL1=fd:x: fd: must be followed by a descriptor number"},
        {"tcp:5000", "ZULFOSSIL1=tcp:5000: expected tcp:HOST:PORT"},
        {"/nonexistent/tty", "ZULFOSSIL1=/nonexistent/tty: cannot open: No such"},
        {"fd:999", "ZULFOSSIL1=fd:999: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::env_set("ZULFOSSIL1", c.name);
        EXPECT_NE(call(0x1C).ax, 0x1954);
        // rfind with position 0 can match only at the very start, which makes this a test of the
        // message's beginning; the rest of the wording is left open.
        EXPECT_EQ(pc::fossil_open_error().rfind(c.why, 0), 0u) << pc::fossil_open_error();
    }
    pc::env_unset("ZULFOSSIL1");
}

// A host that listens on a local port for its door.
class FossilConnectBack : public ::testing::Test {
  protected:
    int listener = -1;
    int port = 0;
    // The address is zeroed, so bind gets port 0 and the system picks a free one; getsockname then
    // tells which, and ntohs turns it into the host's byte order.
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        call(0x1D);
        pc::env_unset("ZULFOSSIL1");
        if (listener >= 0) close(listener);
    }
};

TEST_F(FossilConnectBack, ConnectsAndTalksAsTelnet) {
    pc::env_set("ZULFOSSIL1", "telnet:tcp:localhost:" + std::to_string(port));
    ASSERT_EQ(call(0x1C).ax, 0x1954);
    // The connection was completed by the listen queue while 1Ch ran, so the test can accept it
    // afterwards in the same thread.
    const int host = accept(listener, nullptr, nullptr);
    ASSERT_GE(host, 0);
    fcntl(host, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(drain_peer(host, 9).size(), 9u) << "the telnet opening";
    transmit("hi");
    EXPECT_EQ(drain_peer(host, 2), "hi");
    close(host);
    for (int i = 0; i < 100 && carrier(); ++i)
        poll(nullptr, 0, 10);
    EXPECT_FALSE(carrier()) << "the host hung up";
}

TEST_F(FossilConnectBack, NobodyListeningIsNoDriver) {
    // Closing the listener leaves a port number that was valid a moment ago and now refuses
    // connections. The -1 keeps TearDown from closing it again.
    close(listener);
    listener = -1;
    pc::env_set("ZULFOSSIL1", "tcp:127.0.0.1:" + std::to_string(port));
    EXPECT_NE(call(0x1C).ax, 0x1954);
    EXPECT_EQ(pc::fossil_open_error(), "ZULFOSSIL1=tcp:127.0.0.1:" + std::to_string(port) +
                                           ": cannot connect: Connection refused");
}

TEST(FossilPipe, PipesInAndOutOfAChildStandardStreams) {
    // The default: the caller on standard input and output, here pipes of a child.
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    // The child becomes the door, with the pipes as its standard streams, and the parent plays the
    // caller.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_IGN);
        dup2(to_door[0], 0);
        dup2(from_door[1], 1);
        // The child must close its own copy of the writing end, or its input would have no end of
        // file while it held the pipe open itself.
        close(to_door[1]);
        close(from_door[0]);
        pc::env_unset("ZULFOSSIL1");
        // _exit leaves without running the test program's own clean-up in the child. Code 2 tells
        // the parent that the port did not open, and 3 that the carrier outlived the release.
        if (call(0x1C).ax != 0x1954) _exit(2);
        std::string echo;
        // The carrier may drop while bytes are still buffered, so the loop also goes on while bit
        // 0100h reports waiting input.
        while (carrier() || call(0x03).ax & 0x0100) {
            const pc::int14_regs r = call(0x20);
            if ((r.ax >> 8) == 0) echo += char(r.ax);
            poll(nullptr, 0, 5);
        }
        for (char c : "got:" + echo)
            call(0x0B, uint8_t(c));
        // The reply is still queued here; with no idle wait before it, the release has to send it.
        call(0x1D);
        _exit(carrier() ? 3 : 0);
    }
    close(to_door[0]);
    // As long as the parent held this end, its read loop below would not see the end of the
    // child's output.
    close(from_door[1]);
    ASSERT_EQ(write(to_door[1], "ping", 4), 4);
    close(to_door[1]);  // end of file: the caller is gone for reading
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = read(from_door[0], buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    close(from_door[0]);
    int status = 0;
    // Collects the child, whose exit code carries the result of the checks made on its side.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "got:ping") << "a release still sends what is queued";
}

TEST(FossilTerminal, PseudoTerminalIsRawWhileOpenAndRestoredAfter) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Without line mode at the start, the checks for raw mode and for its restoration would show
    // nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    // The variables count from 1 and the ports from 0, so ZULFOSSIL2 belongs to port 1.
    pc::env_set("ZULFOSSIL2", "fd:" + std::to_string(slave));
    ASSERT_EQ(call(0x1C, 0, 1).ax, 0x1954);

    struct termios during;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before)) << "speed untouched";
    EXPECT_EQ(during.c_cflag & CSIZE, before.c_cflag & CSIZE) << "format untouched";
    EXPECT_TRUE(carrier(1)) << "a pseudo-terminal has no modem lines: open is carrier";

    // In the terminal's first mode, 03h would raise an interrupt signal and CR would turn into LF,
    // so receiving both unchanged proves that raw mode is in force.
    ASSERT_EQ(write(master, "\x03\r", 2), 2);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        const pc::int14_regs r = call(0x20, 0, 1);
        if ((r.ax >> 8) == 0)
            got += char(r.ax);
        else
            poll(nullptr, 0, 5);
    }
    EXPECT_EQ(got, "\x03\r") << "no signal, no translation";

    call(0x1D, 0, 1);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);

    // Opens the port a second time after a full release, now to see the hang-up that closing the
    // master causes.
    ASSERT_EQ(call(0x1C, 0, 1).ax, 0x1954);
    close(master);
    for (int i = 0; i < 100 && carrier(1); ++i)
        poll(nullptr, 0, 10);
    EXPECT_FALSE(carrier(1)) << "the terminal hung up";
    EXPECT_TRUE(settles()) << "the hung-up terminal no longer ends every wait";
    call(0x1D, 0, 1);
    close(slave);
    pc::env_unset("ZULFOSSIL2");
}

pc::int14_regs last_seen;
// Keeps a copy of the registers before ax is overwritten with the answer, so the test can see the
// request itself.
void fake_driver(pc::int14_regs& r, uint8_t*) {
    last_seen = r;
    r.ax = 0x1954;
}

TEST(FossilVector, ATestDriverTakesTheVectorAndGivesItBack) {
    // Installing a handler returns the one before it, and null stands for the built-in driver. The
    // same null is put back below, or later tests would talk to fake_driver.
    pc::int14_handler old = pc::int14_set_vector(fake_driver);
    EXPECT_EQ(old, nullptr) << "the stand-in is the default";
    EXPECT_EQ(call(0x1C, 0, 3).ax, 0x1954);
    EXPECT_EQ(last_seen.dx, 3);
    // Function 1Ch in the high byte and an argument of 0 in the low byte make 1C00h, so the
    // request arrived unchanged.
    EXPECT_EQ(last_seen.ax, 0x1C00);
    EXPECT_EQ(pc::int14_set_vector(old), fake_driver);
    EXPECT_FALSE(carrier(3)) << "the stand-in again, with no port open";
}

}  // namespace
