// The door's own serial driver, used when the configuration chooses it over
// FOSSIL. The platform's serial device stands in for the UART's registers;
// there are no threads, so uart_isr, the interrupt handler of the PC, runs as
// a service step on every driver call and from the idle wait, and the rings
// need no lock. The communication operations in comm.cpp route here.
//
// What the PC needed and Linux does not: the FIFO control (NO16550), OUT2,
// the interrupt enable register and the interrupt controller's mask have no
// counterpart; the saved line control and modem control are the device's
// mode and lines, which the device keeps and gives back at close.
#include "comm/uart.h"

#include <algorithm>

#include "comm/console.h"
#include "comm/key_codes.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "state/board.h"
#include "state/io.h"
#include "sys/text_file.h"
#include "sys/utils.h"

namespace mardux {

uart_state uart;

namespace {

struct port_address {
    uint16_t base;
    uint16_t irq;
};
// The PC's ports 1 to 8; 5 and 6 have none without COMBASE and COMIRQ.
constexpr port_address port_table[8] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
                                        {0, 0},     {0, 0},     {0x2E8, 5}, {0x3E8, 5}};

constexpr int16_t throttle_above = 2700;
constexpr int16_t throttle_to = 2400;

// The vector that was in place before uart_open; installed is the "not nil".
pc::serial_handler saved_vector = nullptr;
bool vector_installed = false;
// Guard: the transmit step is running.
bool tx_busy = false;
// The modem status as read at the start of the current service pass.
uint8_t pass_msr = 0;

int16_t next_slot(int16_t slot) {
    return slot >= ring_size ? int16_t(1) : int16_t(slot + 1);
}

bool port_open() {
    return board.com_port != 0 && vector_installed;
}

// Nobody is left to take output: no carrier, unless NOCD says the cable has none.
bool line_gone() {
    return !pc::env_has("NOCD") && !(pc::serial_modem_status() & 0x80);
}

void uart_transmit_one() {
    if (tx_busy) return;
    tx_busy = true;
    if (pc::serial_line_status() & 0x20) {
        if (uart.transmit_ring.count != 0 && !uart.xoff_held &&
            (board.cts_ignore || (pass_msr & 0x10)))
            pc::serial_transmit(ring_take(uart.transmit_ring));
    }
    tx_busy = false;
}

void uart_receive_one() {
    // Line errors never show: the device drops those bytes itself.
    if (!(pc::serial_line_status() & 0x01)) return;
    const int got = pc::serial_receive();
    if (got < 0) return;
    const uint8_t c = uint8_t(got);
    if (uart.xoff_held) {
        uart_resume();  // any character restarts held output, and is itself dropped
    } else if (uart.xoff_char != 0 && c == uart.xoff_char) {
        uart.xoff_held = true;
        pc::serial_hold_output(true);
    } else if (c == control_k) {
        purge_buffers();
    } else if (c == lost_key_code) {
        // The caller can never produce the code that means the line is gone.
    } else if (uart.receive_ring.count < ring_size) {
        ring_put(uart.receive_ring, c);
    }
}

void write_local(std::string_view s) {
    write_text(std_output, s);
}

// "[FLOW]" on the local screen while CTS holds output; the cursor stays put.
void update_flow_indicator() {
    if (board.cts_ignore || console_where_x() >= 72) return;
    const bool cts = pc::serial_modem_status() & 0x10;
    if (cts && uart.flow_shown) {
        write_local("      \b\b\b\b\b\b");
        uart.flow_shown = false;
    } else if (!cts && !uart.flow_shown) {
        write_local("[FLOW]\b\b\b\b\b\b");
        uart.flow_shown = true;
    }
}

void remove_flow_indicator() {
    if (!uart.flow_shown) return;
    write_local("      \b\b\b\b\b\b");
    uart.flow_shown = false;
}

// The drain and the throttle: wait while more than `limit` characters are queued.
void wait_for_room(int16_t limit) {
    uart.flow_shown = false;
    while (port_open() && uart.transmit_ring.count > limit) {
        update_flow_indicator();
        uart_kick();
        if (uart.transmit_ring.count <= limit) break;
        // Held by XOFF or CTS with the caller gone, the ring would never empty.
        if (line_gone()) break;
        give_up_time_slice();
    }
    remove_flow_indicator();
}

}  // namespace

void ring_clear(comm_ring& r) {
    r.head = 1;
    r.tail = 1;
    r.count = 0;
}

void ring_put(comm_ring& r, uint8_t c) {
    r.buffer[r.head - 1] = c;
    r.head = next_slot(r.head);
    r.count = int16_t(r.count + 1);
}

uint8_t ring_peek(const comm_ring& r) {
    return r.buffer[r.tail - 1];
}

int16_t ring_free_run(const comm_ring& r) {
    return std::min(int16_t(ring_size - r.count), int16_t(ring_size - (r.head - 1)));
}

uint8_t* ring_head_slot(comm_ring& r) {
    return r.buffer + (r.head - 1);
}

void ring_added(comm_ring& r, int16_t n) {
    r.head = int16_t((r.head - 1 + n) % ring_size + 1);
    r.count = int16_t(r.count + n);
}

int16_t ring_tail_run(const comm_ring& r) {
    return std::min(r.count, int16_t(ring_size - (r.tail - 1)));
}

const uint8_t* ring_tail_slot(const comm_ring& r) {
    return r.buffer + (r.tail - 1);
}

void ring_removed(comm_ring& r, int16_t n) {
    r.tail = int16_t((r.tail - 1 + n) % ring_size + 1);
    r.count = int16_t(r.count - n);
}

uint8_t ring_take(comm_ring& r) {
    const uint8_t c = r.buffer[r.tail - 1];
    r.tail = next_slot(r.tail);
    r.count = int16_t(r.count - 1);
    return c;
}

void uart_setup() {
    uart.xoff_held = false;
    if (board.com_port >= 1 && board.com_port <= 8) {
        const port_address& d = port_table[board.com_port - 1];
        uart.uart_base = digits_to_word(pc::env_get("COMBASE"));
        if (uart.uart_base == 0) uart.uart_base = d.base;
        uart.uart_irq = digits_to_word(pc::env_get("COMIRQ"));
        if (uart.uart_irq == 0) uart.uart_irq = d.irq;
        if (uart.uart_base == 0 || uart.uart_irq == 0) board.com_port = 0;
        // Only the IRQ's number is kept: Linux's own driver takes the interrupt.
        uart.irq_vector = uint16_t(8 + uart.uart_irq);
        uart.irq_mask = uint16_t(1u << (uart.uart_irq & 15));
    }
    ring_clear(uart.receive_ring);
    ring_clear(uart.transmit_ring);
    uart_raise_dtr_rts();
}

void uart_open() {
    uart_setup();
    if (board.com_port == 0) return;
    saved_vector = pc::serial_set_vector(uart_isr);
    vector_installed = true;
    // A device that cannot be had leaves a port without carrier: the session
    // then ends as if the caller had hung up, and close-down still runs.
    pc::serial_open(board.com_port, uart.uart_base);
    // DTR and RTS (uart_setup's) and OUT2.
    pc::serial_set_modem_control(uint8_t(pc::serial_modem_control() | 0x0B));
    ring_clear(uart.receive_ring);
}

void uart_close() {
    if (uart.uart_base == 0xFFFF || !vector_installed) return;
    uart_drain();
    pc::serial_set_vector(saved_vector);
    vector_installed = false;
    saved_vector = nullptr;
    pc::serial_close();
    uart.uart_base = 0xFFFF;
    uart.uart_irq = 0xFFFF;
}

void uart_isr() {
    if (!port_open()) return;
    pass_msr = pc::serial_modem_status();
    for (;;) {
        const uint8_t lsr = pc::serial_line_status();
        // A full ring leaves received characters in the device, whose queue
        // and the line's flow control then hold the caller back.
        if ((lsr & 0x01) && uart.receive_ring.count < ring_size) {
            uart_receive_one();
        } else if ((lsr & 0x20) && uart.transmit_ring.count != 0 && !uart.xoff_held && !tx_busy &&
                   (board.cts_ignore || (pass_msr & 0x10))) {
            uart_transmit_one();
        } else {
            break;
        }
    }
    pc::serial_flush();
}

void uart_kick() {
    if (uart.transmit_ring.count != 0 && board.com_port != 0) uart_isr();
}

void uart_send(std::string_view s) {
    if (board.com_port == 0) return;
    uart_isr();
    if (uart.transmit_ring.count > throttle_above) uart_throttle();
    for (char c : s) {
        // Full only when the throttle gave up on a gone caller: the rest is dropped.
        if (uart.transmit_ring.count >= ring_size) break;
        ring_put(uart.transmit_ring, uint8_t(c));
    }
    uart_kick();
}

bool uart_char_ready() {
    uart_isr();
    return uart.receive_ring.count > 0;
}

char uart_read_char() {
    for (;;) {
        if (uart_char_ready()) {
            uint8_t c = ring_take(uart.receive_ring);
            if (uart.seven_bit) c &= 0x7F;
            return char(c);
        }
        give_up_time_slice();
        if (!(pc::serial_modem_status() & 0x80)) {
            uart_resume();
            return char(lost_key_code);
        }
    }
}

bool uart_carrier() {
    if (board.com_port == 0 || uart.uart_base == 0xFFFF) return true;
    uart_isr();
    return pc::serial_modem_status() & 0x80;
}

void uart_drain() {
    wait_for_room(0);
}

void uart_throttle() {
    wait_for_room(throttle_to);
}

void uart_lower_dtr() {
    if (board.com_port == 0) return;
    pc::serial_set_modem_control(pc::serial_modem_control() & 0xFE);
}

void uart_raise_dtr_rts() {
    if (board.com_port == 0) return;
    pc::serial_set_modem_control(pc::serial_modem_control() | 0x03);
}

void uart_resume() {
    uart.xoff_held = false;
    pc::serial_hold_output(false);
    uart_kick();
}

void purge_buffers() {
    ring_clear(uart.receive_ring);
    ring_clear(uart.transmit_ring);
    pc::serial_purge();
    abort_output();
    io.pending_keys.clear();
    io.stacked_line.clear();
}

}  // namespace mardux
