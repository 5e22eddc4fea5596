// The communication operations: each routes to the FOSSIL layer or to the
// UART driver by use_fossil. A local session has no port (com_port 0), and
// with no port nothing is sent or received. The drivers themselves are
// fossil.cpp and uart.cpp; the carrier watch built on them is carrier.cpp.
#include "comm/comm.h"

#include <algorithm>
#include <cstring>

#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/session.h"

namespace mardux {

void comm_open() {
    session.channel_open = true;
    if (session.local_session) board.com_port = 0;
    if (session.use_fossil) {
        fossil_open();
    } else {
        uart_open();
    }
}

void comm_close() {
    session.channel_open = false;
    if (session.use_fossil) {
        fossil_close();
    } else {
        uart_close();
    }
}

bool comm_is_open() {
    return session.channel_open;
}

void comm_send(std::string_view s) {
    comm_set_xoff(true);
    if (board.com_port == 0) return;
    if (session.use_fossil) {
        fossil_send(s);
    } else {
        uart_send(s);
    }
}

bool comm_char_ready() {
    if (board.com_port == 0) return false;
    return session.use_fossil ? fossil_char_ready() : uart_char_ready();
}

char comm_read_char() {
    return session.use_fossil ? fossil_read_char() : uart_read_char();
}

int comm_take_typing(uint8_t* to, int max) {
    // Only the UART driver strips bit 7 (uart_read_char).
    const uint8_t mask = !session.use_fossil && uart.seven_bit ? 0x7F : 0xFF;
    int n = 0;
    // The characters from the tail on that lie in one piece, then those after the ring's end.
    while (n < max && uart.receive_ring.count > 0) {
        const int piece = std::min<int>(max - n, ring_tail_run(uart.receive_ring));
        const uint8_t* from = ring_tail_slot(uart.receive_ring);
        int k = 0;
        if (mask == 0xFF) {
            // Printable characters many at a time, then the rest one by one.
            for (;;) {
                k += int(pc::byte_run_within<0x20, 0xFF>(from + k, size_t(piece - k)));
                if (k == piece || !pc::typing_code(from[k])) break;
                ++k;
            }
            std::memcpy(to + n, from, size_t(k));
        } else {
            while (k < piece && pc::typing_code(uint8_t(from[k] & mask))) {
                to[n + k] = uint8_t(from[k] & mask);
                ++k;
            }
        }
        ring_removed(uart.receive_ring, int16_t(k));
        n += k;
        if (k < piece) break;
    }
    return n;
}

bool comm_carrier() {
    // Looked up on every call, so a sysop can set it while the door runs.
    if (pc::env_has("NOCD")) return true;
    return session.use_fossil ? fossil_carrier() : uart_carrier();
}

void comm_drain() {
    if (board.com_port == 0) return;
    if (session.use_fossil) {
        fossil_drain();
    } else {
        uart_drain();
    }
}

void comm_set_xoff(bool on) {
    if (session.use_fossil) {
        fossil_flow(on);
    } else {
        uart.xoff_char = on ? 0x13 : 0;
    }
}

void comm_lower_dtr() {
    if (board.com_port == 0) return;
    if (session.use_fossil) {
        fossil_lower_dtr();
    } else {
        uart_lower_dtr();
    }
}

void comm_raise_dtr() {
    if (board.com_port == 0) return;
    if (session.use_fossil) {
        fossil_raise_dtr();
    } else {
        uart_raise_dtr_rts();
    }
}

}  // namespace mardux
