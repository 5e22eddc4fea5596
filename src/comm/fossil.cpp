// The FOSSIL layer: every call goes through interrupt 14h with the port in DX
// (the platform's stand-in drives a byte stream). Received characters are
// polled into the receive ring of the UART driver, so the rest of the door
// reads one ring whichever driver runs; routing is comm.cpp's. Text moves in
// blocks (18h, 19h) while the driver answers them; a driver that does not
// is used a character at a time from then on.
#include "comm/fossil.h"

#include <algorithm>
#include <string>

#include "comm/key_codes.h"
#include "comm/uart.h"
#include "state/board.h"
#include "sys/fatal.h"
#include "sys/utils.h"

namespace mardux {

fossil_state fossil;

namespace {

constexpr uint16_t fossil_signature = 0x1954;
// The most bytes one block call asks for: below 1800h, so that a driver that
// leaves AX holding the function number is never taken for one that moved them.
constexpr uint16_t block_max = 2048;

void call_info() {
    fossil.fossil_regs.cx = sizeof fossil.fossil_info;
    fossil_call(0x1B);
}

// A block call (18h, 19h) on `count` bytes at `buffer`: how many the driver
// moved, or -1 when it does not know the function (AX then still holds the
// function number, more than any count the door asks for).
int block_call(uint8_t function, uint8_t* buffer, uint16_t count) {
    if (!fossil.fossil_active || board.com_port < 1) return 0;
    fossil.fossil_regs.dx = uint16_t(board.com_port - 1);
    fossil.fossil_regs.ax = uint16_t(function << 8);
    fossil.fossil_regs.cx = count;
    pc::int14(fossil.fossil_regs, buffer);
    if (fossil.fossil_regs.ax <= count) return fossil.fossil_regs.ax;
    fossil.fossil_blocks = false;
    return -1;
}

// Reads into the ring's free slots from its head on: false when the driver has no block read.
bool poll_blocks() {
    while (uart.receive_ring.count < ring_size) {
        const int16_t room = std::min<int16_t>(ring_free_run(uart.receive_ring), block_max);
        const int got = block_call(0x18, ring_head_slot(uart.receive_ring), uint16_t(room));
        if (got < 0) return false;
        ring_added(uart.receive_ring, int16_t(got));
        if (got < room) break;
    }
    return true;
}

}  // namespace

void fossil_call(uint8_t function) {
    if (!fossil.fossil_active || board.com_port < 1) return;
    fossil.fossil_regs.dx = uint16_t(board.com_port - 1);
    fossil.fossil_regs.ax = uint16_t(function << 8 | (fossil.fossil_regs.ax & 0xFF));
    pc::int14(fossil.fossil_regs, reinterpret_cast<uint8_t*>(&fossil.fossil_info));
}

void fossil_open() {
    if (board.com_port == 0 || fossil.fossil_active) return;
    fossil.fossil_active = true;
    uart_setup();
    fossil.fossil_deinit_fn = 0x1D;
    fossil.fossil_blocks = true;
    fossil.fossil_regs.bx = 0;
    fossil_call(0x1C);
    if (fossil.fossil_regs.ax != fossil_signature) {
        fossil.fossil_deinit_fn = 0x05;
        fossil.fossil_regs.bx = 0;
        fossil_call(0x04);
        if (fossil.fossil_regs.ax != fossil_signature) {
            const std::string why = pc::fossil_open_error();
            fatal_error("FOSSIL driver not present! COM channel: " +
                        std::to_string(board.com_port) + (why.empty() ? "" : " (" + why + ")"));
        }
    }
    fossil_flow(true);
    fossil.fossil_regs.ax = 0;
    fossil_call(0x10);
    fossil_call(0x09);
    fossil_call(0x0A);
}

void fossil_close() {
    if (!fossil.fossil_active) return;
    fossil_call(fossil.fossil_deinit_fn);
    fossil.fossil_active = false;
}

void fossil_poll() {
    // A full ring leaves the character with the driver, whose own buffer and
    // the stream's flow control then hold the caller back: nothing is dropped.
    if (board.com_port == 0 || uart.receive_ring.count == ring_size) return;
    // No driver answers before fossil_open or after fossil_close, and the
    // registers still hold the last call's answer.
    if (!fossil.fossil_active) return;
    if (fossil.fossil_blocks && poll_blocks()) return;
    uint8_t c;
    fossil_call(0x20);
    if ((fossil.fossil_regs.ax >> 8) == 0) {
        c = uint8_t(fossil.fossil_regs.ax);
    } else {
        call_info();
        if (fossil.fossil_info.in_free.get() == fossil.fossil_info.in_size.get()) return;
        fossil_call(0x02);
        c = uint8_t(fossil.fossil_regs.ax);
    }
    // Nothing else fills the ring in this mode, so no masking is needed.
    ring_put(uart.receive_ring, c);
}

bool fossil_carrier() {
    if (board.com_port == 0) return false;
    // Before fossil_open and after fossil_close there is no line that could be lost.
    if (!fossil.fossil_active) return true;
    fossil_poll();
    fossil_call(0x03);
    return fossil.fossil_regs.ax & 0x80;
}

bool fossil_char_ready() {
    fossil_poll();
    return uart.receive_ring.count != 0;
}

// The waits below give the time slice away between polls: on a shared
// machine a driver that is still sending must not cost a whole processor.
char fossil_read_char() {
    while (fossil.fossil_active && !fossil_char_ready() && fossil_carrier())
        give_up_time_slice();
    if (uart.receive_ring.count == 0) return char(lost_key_code);
    return char(ring_take(uart.receive_ring));
}

void fossil_send(std::string_view s) {
    // Before fossil_open (a fatal error at start-up tells the caller too) no driver would answer.
    if (board.com_port == 0 || !fossil.fossil_active) return;
    while (fossil.fossil_blocks && !s.empty()) {
        const int taken = block_call(0x19, reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())),
                                     uint16_t(std::min<size_t>(s.size(), block_max)));
        if (taken < 0) break;
        s.remove_prefix(size_t(taken));
        if (s.empty()) return;
        if (!fossil_carrier()) return;
        give_up_time_slice();
    }
    for (char c : s) {
        for (;;) {
            fossil.fossil_regs.ax = uint8_t(c);
            fossil_call(0x0B);
            if (fossil.fossil_regs.ax == 1) break;
            // A full buffer that no caller empties any more would hold the door for good.
            if (!fossil_carrier()) return;
            give_up_time_slice();
        }
    }
}

void fossil_flow(bool on) {
    const int16_t value = on ? 0x01EB : 0x00F2;
    if (int32_t(value) == int32_t(fossil.fossil_last_flow)) return;
    fossil.fossil_last_flow = value;
    fossil.fossil_regs.ax = uint16_t(value);
    fossil_call(0x0F);
}

int16_t fossil_pending_out() {
    call_info();
    int16_t n = int16_t(fossil.fossil_info.out_size.get() - fossil.fossil_info.out_free.get() -
                        fossil.fossil_out_bias);
    if (n == -1) {
        fossil.fossil_out_bias = 0;
        n = 0;
    }
    return n;
}

void fossil_drain() {
    if (!fossil.fossil_active) return;
    while (fossil_pending_out() > 0) {
        if (!fossil_carrier()) return;
        give_up_time_slice();
    }
}

void fossil_lower_dtr() {
    fossil.fossil_regs.ax = 0;
    fossil_call(0x06);
}

void fossil_raise_dtr() {
    fossil.fossil_regs.ax = 1;
    fossil_call(0x06);
}

}  // namespace mardux
