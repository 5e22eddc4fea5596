// The serial device as a UART: a terminal device opened non-blocking, read
// into a receive FIFO and written from a transmit FIFO, its modem lines
// through the modem-control ioctls. There is no interrupt: the kit's service
// step, installed with serial_set_vector, runs on every driver call and in
// the idle wait. Rings, flow control and Control-K are the kit's. With
// ZULCHARSET=UTF-8 the device's side is UTF-8: each byte transmitted is
// encoded into the transmit FIFO, and what is read is decoded before it enters
// the receive FIFO.
#include "platform/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace pc {

namespace {

constexpr int fifo_size = 256;
// The transmitter stops taking bytes while the device's own queue holds this
// much, so a drain means the text has nearly left, not that the kernel holds it.
constexpr int device_queue_limit = 256;
// How long a close waits for a device queue that does not move at all.
constexpr int close_stall_ms = 2000;

int fd = -1;
bool modem_lines = false;  // TIOCMGET answers: DTR, RTS, CTS and DCD are real
bool hung = false;         // end of file or EIO: the other end is gone
struct termios saved_mode {};
int saved_lines = 0;  // TIOCM bits at open
uint8_t mcr = 0;
int forced_msr = -1;
bool hook_registered = false;
serial_handler vector = nullptr;

uint8_t rx[fifo_size];
int rx_pos = 0, rx_len = 0;
// The device had nothing to read since the last serial_flush: one read per service pass.
bool rx_polled = false;
uint8_t tx[fifo_size];
int tx_len = 0;

bool utf8 = false;  // the device's side is UTF-8
utf8_encoder encoder;
utf8_decoder decoder;

// Room the transmitter needs for one more byte: its encoded form.
int tx_room_needed() {
    return utf8 ? 3 : 1;
}

// The received bytes in rx as the door's, in place; how many remain.
int decode_rx(int n) {
    if (!utf8) return n;
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const int c = utf8_decode(decoder, rx[i]);
        if (c >= 0) rx[m++] = uint8_t(c);
    }
    return m;
}

void hang_up() {
    if (!hung && fd >= 0) wait_remove_fd(fd);
    hung = true;
    tx_len = 0;
}

// Fills the receive FIFO when it is empty; notices a hang-up.
void fill_rx() {
    if (fd < 0 || hung || rx_pos < rx_len || rx_polled) return;
    rx_pos = rx_len = 0;
    for (;;) {
        const ssize_t n = read(fd, rx, sizeof rx);
        if (n > 0) {
            rx_len = decode_rx(int(n));
            if (rx_len > 0) return;
            continue;  // only part of a character so far
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            rx_polled = true;
            return;
        }
        hang_up();
        return;
    }
}

int device_queue() {
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

void put_back() {
    hook_registered = false;
    if (fd < 0) return;
    if (modem_lines) {
        int on = saved_lines & (TIOCM_DTR | TIOCM_RTS);
        int off = ~saved_lines & (TIOCM_DTR | TIOCM_RTS);
        ioctl(fd, TIOCMBIS, &on);
        ioctl(fd, TIOCMBIC, &off);
    }
    tcflow(fd, TCOON);
    tcsetattr(fd, TCSANOW, &saved_mode);
}

}  // namespace

std::string serial_device_name(int port, uint16_t base) {
    std::string path = env_get("ZULCOM" + std::to_string(port));
    if (!path.empty()) return path;
    switch (base) {
        case 0x3F8:
            return "/dev/ttyS0";
        case 0x2F8:
            return "/dev/ttyS1";
        case 0x3E8:
            return "/dev/ttyS2";
        case 0x2E8:
            return "/dev/ttyS3";
        default:
            return std::string();
    }
}

bool serial_open(int port, uint16_t base) {
    serial_close();
    const std::string path = serial_device_name(port, base);
    if (path.empty()) return false;
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &saved_mode) != 0) {
        close(fd);
        fd = -1;
        return false;
    }
    modem_lines = ioctl(fd, TIOCMGET, &saved_lines) == 0;
    if (!modem_lines) saved_lines = TIOCM_DTR | TIOCM_RTS;
    mcr = uint8_t(((saved_lines & TIOCM_DTR) ? 0x01 : 0) | ((saved_lines & TIOCM_RTS) ? 0x02 : 0));
    hung = false;
    rx_polled = false;
    rx_pos = rx_len = tx_len = 0;
    std::string charset = env_get("ZULCHARSET");
    for (char& c : charset)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    utf8 = charset == "UTF-8" || charset == "UTF8";
    encoder = utf8_encoder{};
    decoder = utf8_decoder{};

    struct termios t = saved_mode;
    t.c_iflag &= ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    // A byte with a parity or framing error, and a break, are dropped by the device.
    t.c_iflag |= IGNPAR | IGNBRK;
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!hook_registered) {
        at_restore(put_back);
        hook_registered = true;
    }
    tcsetattr(fd, TCSANOW, &t);
    wait_add_fd(fd);
    return true;
}

void serial_close() {
    if (fd < 0) return;
    serial_flush();
    // The device's queue drains while it moves; a line held by flow control is not waited for.
    int before = device_queue();
    while (!hung && before > 0) {
        struct pollfd w = {fd, POLLOUT, 0};
        poll(&w, 1, close_stall_ms);
        const int now = device_queue();
        if (now >= before) break;
        before = now;
    }
    put_back();
    if (!hung) wait_remove_fd(fd);
    close(fd);
    fd = -1;
    hung = false;
    rx_pos = rx_len = tx_len = 0;
}

bool serial_is_stderr() {
    return fd >= 0 && same_file(fd, 2);
}

bool serial_is_open() {
    return fd >= 0;
}

uint8_t serial_line_status() {
    fill_rx();
    uint8_t lsr = 0;
    if (rx_pos < rx_len) lsr |= 0x01;
    if (tx_len + tx_room_needed() > fifo_size) serial_flush();
    if (tx_len + tx_room_needed() <= fifo_size) lsr |= 0x20;
    return lsr;
}

int serial_receive() {
    fill_rx();
    if (rx_pos >= rx_len) return -1;
    return rx[rx_pos++];
}

void serial_transmit(uint8_t c) {
    if (fd < 0 || hung) return;
    if (tx_len + tx_room_needed() > fifo_size) serial_flush();
    if (tx_len + tx_room_needed() > fifo_size) return;
    if (utf8)
        tx_len += int(utf8_encode(encoder, c, tx + tx_len));
    else
        tx[tx_len++] = c;
}

void serial_flush() {
    rx_polled = false;
    if (fd < 0 || hung || tx_len == 0) return;
    if (device_queue() >= device_queue_limit) return;
    int sent = 0;
    while (sent < tx_len) {
        const ssize_t n = write(fd, tx + sent, size_t(tx_len - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        hang_up();
        return;
    }
    for (int i = sent; i < tx_len; ++i)
        tx[i - sent] = tx[i];
    tx_len -= sent;
}

uint8_t serial_modem_status() {
    if (forced_msr >= 0) return uint8_t(forced_msr);
    if (fd < 0) return 0;
    if (!modem_lines) {
        fill_rx();  // a pseudo-terminal's hang-up shows only on reading
        return hung ? 0x30 : 0xB0;
    }
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return 0;
    return uint8_t(((bits & TIOCM_CTS) ? 0x10 : 0) | ((bits & TIOCM_DSR) ? 0x20 : 0) |
                   ((bits & TIOCM_RI) ? 0x40 : 0) | ((bits & TIOCM_CD) ? 0x80 : 0));
}

int serial_output_fd() {
    return fd >= 0 && !hung && tx_len > 0 ? fd : -1;
}

bool serial_modem_lines() {
    return fd >= 0 && !hung && modem_lines;
}

uint8_t serial_modem_control() {
    return mcr;
}

void serial_set_modem_control(uint8_t value) {
    const uint8_t old = mcr;
    mcr = value;
    if (fd < 0) return;
    if (!modem_lines) {
        if ((old & 0x01) && !(value & 0x01)) hang_up();
        return;
    }
    int on = ((value & 0x01) ? TIOCM_DTR : 0) | ((value & 0x02) ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on) ioctl(fd, TIOCMBIS, &on);
    if (off) ioctl(fd, TIOCMBIC, &off);
}

void serial_hold_output(bool hold) {
    if (fd >= 0) tcflow(fd, hold ? TCOOFF : TCOON);
}

void serial_purge() {
    rx_pos = rx_len = tx_len = 0;
    encoder = utf8_encoder{};
    decoder = utf8_decoder{};
    if (fd >= 0) tcflush(fd, TCIOFLUSH);
}

serial_handler serial_set_vector(serial_handler h) {
    serial_handler old = vector;
    vector = h;
    return old;
}

void serial_service() {
    if (vector != nullptr) vector();
}

void serial_test_modem_status(int msr) {
    forced_msr = msr;
}

}  // namespace pc
