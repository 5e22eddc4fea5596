// The door's own serial driver: receive and transmit rings, flow control and
// the Control-K purge.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

extern bool seven_bit;     // strip bit 7 of received characters (graphics letter '7')
extern uint8_t xoff_char;  // 13h stops output when received; 0: XON/XOFF recognition off

// Takes over the port that com_port names (nothing when it is 0).
void uart_open();
// Sends what is queued, then gives the port back as it was found; a second close does nothing.
void uart_close();
// Queues characters for the caller and starts transmission.
void uart_send(std::string_view s);
// A received character is waiting.
bool uart_char_ready();
// The next received character, or 227 when the carrier drops while waiting.
char uart_read_char();
// Carrier detect from the modem status; with no port open there is no line to lose.
bool uart_carrier();
// Waits until the transmit ring is empty.
void uart_drain();
// Waits until the transmit ring holds 2400 characters or fewer.
void uart_throttle();
void uart_lower_dtr();
void uart_raise_dtr_rts();
// Cancels pending output and input: both rings, pending_keys and stacked_line
// emptied, line_count := 9000.
void purge_buffers();

}  // namespace mardux
