// The door's own serial driver: receive and transmit rings, flow control and
// the Control-K purge.
#pragma once

namespace mardux {

extern bool seven_bit;  // strip bit 7 of received characters (graphics letter '7')

// Waits until the transmit ring holds 2400 characters or fewer.
void uart_throttle();
// Cancels pending output and input: both rings, pending_keys and stacked_line
// emptied, line_count := 9000.
void purge_buffers();

}  // namespace mardux
