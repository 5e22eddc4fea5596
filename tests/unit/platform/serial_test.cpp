// The serial device on a pseudo-terminal, which has no modem lines: the
// device names by base address, the raw mode and its restore, bytes both
// ways, hang-up by either end, the vector and the modem-status override.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "unit/support/pty.h"

namespace {

// The base address picks the device and the port number only picks the ZULCOM variable: port 2 at
// 3F8h is still ttyS0. A ZULCOM value wins over the address, and an address without a device gives
// an empty name.
TEST(SerialNames, ByBaseAddressOrZulcom) {
    struct {
        int port;
        uint16_t base;
        const char* zulcom;
        const char* device;
    } cases[] = {
        {1, 0x3F8, nullptr, "/dev/ttyS0"},          {2, 0x2F8, nullptr, "/dev/ttyS1"},
        {3, 0x3E8, nullptr, "/dev/ttyS2"},          {4, 0x2E8, nullptr, "/dev/ttyS3"},
        {2, 0x3F8, nullptr, "/dev/ttyS0"},          {1, 38, nullptr, ""},
        {7, 0x2E8, "/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string var = "ZULCOM" + std::to_string(c.port);
        if (c.zulcom != nullptr)
            pc::env_set(var, c.zulcom);
        else
            pc::env_unset(var);
        EXPECT_EQ(pc::serial_device_name(c.port, c.base), c.device);
        pc::env_unset(var);
    }
}

// /dev/null can be opened but is no terminal, while the other path cannot be opened at all; both
// must leave the device closed. Bit 20h of the line status says the transmitter can take a byte,
// so a sender that waits for it does not hang on a closed device.
TEST(SerialNames, WhatIsNoTerminalDoesNotOpen) {
    for (const char* path : {"/dev/null", "/nonexistent/ttyS9"}) {
        SCOPED_TRACE(path);
        pc::env_set("ZULCOM1", path);
        EXPECT_FALSE(pc::serial_open(1, 0x3F8));
        EXPECT_FALSE(pc::serial_is_open());
        EXPECT_EQ(pc::serial_modem_status(), 0) << "a closed device reports nothing";
        EXPECT_EQ(pc::serial_line_status() & 0x20, 0x20) << "and takes every byte";
    }
    // ZULCOM1 would win over the address, so it has to go before the address 38 is tried.
    pc::env_unset("ZULCOM1");
    EXPECT_FALSE(pc::serial_open(1, 38)) << "no device at that address";
}

// ZULCOM2 leads serial port 2 to a pseudo-terminal, so the tests play the remote end through
// master and need no hardware.
class SerialPty : public ::testing::Test {
  protected:
    int master = -1;
    int slave = -1;  // the test's own view of the device's mode
    struct termios before {};

    // The order matters: the mode has to be saved before serial_open changes it, or there would be
    // nothing to compare with after the close.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(mardux::testing::open_pty_pair(master, slave, "ZULCOM2"));
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE(pc::serial_open(2, 0x2F8));
    }
    void TearDown() override {
        // Closes the device while the pseudo-terminal still exists, so its mode can be restored.
        // Tests that closed it themselves are fine, as a second close does no harm.
        pc::serial_close();
        mardux::testing::close_pty_pair(master, slave, "ZULCOM2");
    }
    // Reads while bit 01h, data ready, is set. It returns once something has come and poll finds
    // nothing more waiting on the terminal; with no input it gives up after 200 waits of 5 ms,
    // about one second.
    std::string receive_all() {
        std::string got;
        for (int i = 0; i < 200; ++i) {
            while (pc::serial_line_status() & 0x01)
                got += char(pc::serial_receive());
            pc::serial_flush();  // the end of a pass: the next one reads again
            if (!got.empty()) {
                struct pollfd p = {slave, POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) return got;
            } else {
                poll(nullptr, 0, 5);
            }
        }
        return got;
    }
    // What the other end can read right now: nothing was written that is not there yet.
    std::string master_now() { return mardux::testing::read_now(master); }
    std::string master_reads(size_t want) { return mardux::testing::read_at_least(master, want); }
};

TEST_F(SerialPty, RawWhileOpenWithSpeedAndFormatKeptAndRestoredAtClose) {
    struct termios during;
    // The mode belongs to the terminal and not to one descriptor, so the test's own slave shows
    // what serial_open set.
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON | ISTRIP));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_TRUE(during.c_cflag & CLOCAL) << "the driver watches DCD itself";
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));
    EXPECT_EQ(cfgetispeed(&during), cfgetispeed(&before));
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB),
              before.c_cflag & (CSIZE | PARENB | CSTOPB));

    pc::serial_close();
    pc::serial_close();  // harmless
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(SerialPty, BytesBothWays) {
    EXPECT_EQ(pc::serial_modem_status(), 0xB0) << "CTS, DSR and DCD on a live pseudo-terminal";
    // On a terminal in its usual mode, 03h would raise an interrupt, CR would become LF and 13h
    // would stop the output; here all four bytes must arrive as they are.
    ASSERT_EQ(write(master, "\x03\r\n\x13", 4), 4);
    EXPECT_EQ(receive_all(), "\x03\r\n\x13") << "no signal, translation or flow control of its own";

    for (char c : std::string("out\r\n"))
        pc::serial_transmit(uint8_t(c));
    EXPECT_EQ(master_now(), "") << "held in the transmit FIFO until the end of the pass";
    pc::serial_flush();
    EXPECT_EQ(master_reads(5), "out\r\n");

    // A full FIFO goes out by itself.
    std::string lots;
    // Since a full FIFO empties itself, the ready bit may never drop, and the break at 1000 bytes
    // ends the loop.
    while (pc::serial_line_status() & 0x20) {
        lots += char('a' + lots.size() % 26);
        pc::serial_transmit(uint8_t(lots.back()));
        ASSERT_LT(lots.size(), 100000u);
        if (lots.size() == 1000) break;
    }
    pc::serial_flush();
    EXPECT_EQ(master_reads(lots.size()), lots);
}

TEST_F(SerialPty, Utf8DeviceBothWays) {
    // The character set is chosen at open, so the device is closed and opened again. The variable
    // can then go at once, and the translation stays on.
    pc::serial_close();
    pc::env_set("ZULCHARSET", "UTF-8");
    ASSERT_TRUE(pc::serial_open(2, 0x2F8));
    pc::env_unset("ZULCHARSET");
    for (char c : std::string("\xC9\xCD\x82\x1B[0m\r\n"))
        pc::serial_transmit(uint8_t(c));
    pc::serial_flush();
    const std::string shown = "╔═é\x1B[0m\r\n";
    EXPECT_EQ(master_reads(shown.size()), shown);
    // "à" cut between two writes, and a character CP437 lacks.
    ASSERT_EQ(write(master, "a\xC3", 2), 2);
    // C3h is only the first half of "à", so it is held back. A0h completes it to 85h in the next
    // read, the euro sign disappears, and the line character becomes C4h.
    EXPECT_EQ(receive_all(), "a");
    ASSERT_EQ(write(master, "\xA0\xE2\x82\xAC\xE2\x94\x80", 7), 7);
    EXPECT_EQ(receive_all(), "\x85\xC4");
    // A full FIFO is one of whole characters.
    std::string lots;
    while ((pc::serial_line_status() & 0x20) && lots.size() < 1000) {
        // Counts three UTF-8 bytes for each C4h sent, so the limit of 1000 is reached after 334
        // characters.
        lots += "─";
        pc::serial_transmit(0xC4);
    }
    pc::serial_flush();
    EXPECT_EQ(master_reads(lots.size()), lots);
}

TEST_F(SerialPty, OtherEndClosingIsAHangUp) {
    close(master);
    // Marks the descriptor as gone, so TearDown does not hand on a number that is already closed.
    master = -1;
    EXPECT_EQ(pc::serial_modem_status() & 0x80, 0) << "no carrier";
    EXPECT_EQ(pc::serial_modem_status() & 0x10, 0x10) << "output drains into the dead line";
    EXPECT_EQ(pc::serial_receive(), -1);
    pc::serial_transmit('x');
    pc::serial_flush();
}

TEST_F(SerialPty, LoweringDtrHangsUpADeviceWithoutModemLines) {
    EXPECT_EQ(pc::serial_modem_control() & 0x03, 0x03);
    pc::serial_set_modem_control(0x03);
    EXPECT_EQ(pc::serial_modem_status() & 0x80, 0x80) << "raising changes nothing";
    // Drops DTR, bit 01h, and keeps RTS, bit 02h. Only the carrier bit 80h goes from the status,
    // so B0h becomes 30h.
    pc::serial_set_modem_control(0x02);
    EXPECT_EQ(pc::serial_modem_control(), 0x02);
    EXPECT_EQ(pc::serial_modem_status(), 0x30);
}

// Both directions have a byte waiting when the purge comes, so neither the program nor the other
// end may see anything afterwards.
TEST_F(SerialPty, PurgeDiscardsWhatWaits) {
    ASSERT_EQ(write(master, "typed ahead", 11), 11);
    pc::serial_line_status();  // the bytes are in the receive FIFO now
    pc::serial_transmit('q');
    pc::serial_purge();
    EXPECT_EQ(pc::serial_receive(), -1);
    pc::serial_flush();
    EXPECT_EQ(master_now(), "");
}

int services = 0;
void count_service() {
    ++services;
}

TEST_F(SerialPty, VectorAndModemStatusOverride) {
    services = 0;
    EXPECT_EQ(pc::serial_set_vector(count_service), nullptr);
    pc::serial_service();
    EXPECT_EQ(services, 1);
    // Setting a vector returns the one before it, and nullptr switches the service off, so the
    // count stays at 1.
    EXPECT_EQ(pc::serial_set_vector(nullptr), count_service);
    pc::serial_service();
    EXPECT_EQ(services, 1);

    pc::serial_test_modem_status(0x80);
    EXPECT_EQ(pc::serial_modem_status(), 0x80);
    // A value of -1 lifts the override, and the status of the device itself, B0h, shows again.
    pc::serial_test_modem_status(-1);
    EXPECT_EQ(pc::serial_modem_status(), 0xB0);
}

}  // namespace
