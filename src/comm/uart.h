// The door's own serial driver: the port choice, the receive and transmit
// rings of 3000 characters (the receive ring shared with the FOSSIL layer),
// CTS and XON/XOFF flow control, and the Control-K purge on receipt.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

constexpr int16_t ring_size = 3000;

// Slots are numbered 1 to 3000; full at 3000 characters, judged by count.
struct comm_ring {
    uint8_t buffer[ring_size];
    int16_t head = 1;  // slot the next character is written to
    int16_t tail = 1;  // slot the next character is read from
    int16_t count = 0;
};
void ring_clear(comm_ring& r);
// Stores c at the head; the caller has made sure the ring is not full.
void ring_put(comm_ring& r, uint8_t c);
// Takes the character at the tail; the caller has made sure the ring is not empty.
uint8_t ring_take(comm_ring& r);
// The character at the tail, left there; the caller has made sure the ring is not empty.
uint8_t ring_peek(const comm_ring& r);
// The free slots from the head on, up to the end of the buffer, for a driver
// that stores a block in place at ring_head_slot; ring_added then counts
// what it stored.
int16_t ring_free_run(const comm_ring& r);
uint8_t* ring_head_slot(comm_ring& r);
void ring_added(comm_ring& r, int16_t n);
// The same for a reader: the characters from the tail on, up to the end of the
// buffer, at ring_tail_slot; ring_removed then takes n of them out.
int16_t ring_tail_run(const comm_ring& r);
const uint8_t* ring_tail_slot(const comm_ring& r);
void ring_removed(comm_ring& r, int16_t n);

// The driver's state, written by the driver only (the rings also by the FOSSIL poll and
// purge_buffers).
struct uart_state {
    // Received characters: filled by the service step (or the FOSSIL poll),
    // emptied by the readers and by purge_buffers.
    comm_ring receive_ring;
    // Characters queued for the caller: filled by uart_send, emptied by the
    // transmit step and by purge_buffers.
    comm_ring transmit_ring;
    uint16_t uart_base = 0xFFFF;  // the port's PC base address; FFFFh: not set up or closed
    uint16_t uart_irq = 0xFFFF;   // its IRQ line; FFFFh: not set up
    uint16_t irq_vector = 0;      // 8 + uart_irq
    uint16_t irq_mask = 0;        // 1 shifted left by uart_irq
    bool seven_bit = false;       // strip bit 7 of received characters (graphics letter '7')
    uint8_t xoff_char = 0x13;     // 13h stops output when received; 0: XON/XOFF recognition off
    bool xoff_held = false;       // an XOFF came and output is held; any character releases it
    bool flow_shown = false;      // "[FLOW]" is on the local screen

    void reset() { *this = uart_state{}; }
};

extern uart_state uart;

// Chooses base address and IRQ (COMBASE, COMIRQ, the PC table; com_port := 0
// when either is 0), empties both rings, raises DTR and RTS.
void uart_setup();
// uart_setup, then takes the port's device over and installs the service step.
void uart_open();
// Sends what is queued, then gives the port back as it was found; a second close does nothing.
void uart_close();
// Queues characters for the caller and starts transmission.
void uart_send(std::string_view s);
// A received character is waiting.
bool uart_char_ready();
// The next received character, or 227 when the carrier drops while waiting.
char uart_read_char();
// Carrier detect from the modem status; with no port set up there is no line to lose.
bool uart_carrier();
// Waits until the transmit ring is empty, or the carrier is gone.
void uart_drain();
// Waits until the transmit ring holds 2400 characters or fewer, or the carrier is gone.
void uart_throttle();
// MCR := MCR AND FEh; nothing without a port.
void uart_lower_dtr();
// MCR := MCR OR 03h; nothing without a port.
void uart_raise_dtr_rts();
// Releases an XOFF hold and restarts output.
void uart_resume();
// With characters queued, runs the service step so that an idle line starts sending.
void uart_kick();
// The service step, in place of the serial interrupt: every received
// character through the receive step, then the transmit step while the device
// takes characters. Every driver call and the idle wait run it.
void uart_isr();
// Cancels pending output and input: both rings and the device's queues,
// pending_keys and stacked_line emptied, the output aborted (abort_output).
void purge_buffers();

}  // namespace mardux
