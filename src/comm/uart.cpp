// The door's own serial driver, used when the configuration chooses it over
// FOSSIL. Only the parts other modules call without a port are here; the
// communication operations in comm.cpp route to it.
//
// INCOMPLETE: no serial device is driven yet. Missing: the port choice
// (COMBASE, COMIRQ, the default table), the 3000-character receive and
// transmit rings with their service step, CTS and XON/XOFF flow control with
// the [FLOW] indicator, Control-K and 227 handling on receipt, DTR and RTS,
// and the restore at close. Until then every session is local: with no port
// nothing is sent or received.
#include "comm/uart.h"

#include "comm/key_input.h"
#include "term/line_input.h"
#include "term/output.h"

namespace mardux {

bool seven_bit = false;
uint8_t xoff_char = 0x13;

namespace {

// True between uart_open and uart_close of a real port; never yet (see above).
bool port_open = false;

}  // namespace

void uart_open() {
    // INCOMPLETE: the device is not taken over; a session with a port stays without one.
    port_open = false;
}

void uart_close() {
    port_open = false;
}

void uart_send(std::string_view) {
    // INCOMPLETE: without the transmit ring there is nowhere to queue the text.
}

bool uart_char_ready() {
    return false;
}

char uart_read_char() {
    // Nothing can arrive without a driven port, so the line counts as gone.
    return char(lost_key_code);
}

bool uart_carrier() {
    // No port open: no remote line whose carrier could be lost. INCOMPLETE: with
    // a port, bit 7 (DCD) of the modem status register.
    return !port_open;
}

void uart_drain() {}

void uart_throttle() {
    // With no port the transmit ring is always empty, so there is nothing to wait for.
}

void uart_lower_dtr() {}

void uart_raise_dtr_rts() {}

void purge_buffers() {
    // INCOMPLETE: the receive and transmit rings are emptied here once they exist.
    line_count = 9000;
    pending_keys.clear();
    stacked_line.clear();
}

}  // namespace mardux
