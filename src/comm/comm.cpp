// The communication operations: each routes to the FOSSIL layer or to the
// UART driver by use_fossil. A local session has no port (com_port 0), and
// with no port nothing is sent or received and the carrier never drops.
//
// INCOMPLETE: the FOSSIL layer below is the least the routing needs. Missing:
// the interrupt 14h stand-in (initialisation with 1Ch or 04h and its release,
// the fatal "FOSSIL driver not present! COM channel: " error), the poll into
// the shared receive ring, carrier from function 03h, sending with 0Bh, the
// drain by the driver's buffer counts and DTR control.
#include "comm/comm.h"

#include "comm/key_input.h"
#include "comm/uart.h"
#include "door/pcboard_dat.h"
#include "door/session.h"
#include "platform/process.h"

namespace mardux {

namespace {

bool fossil_active = false;     // initialised by fossil_open and not yet released
int32_t fossil_last_flow = -1;  // flow-control word last given to the driver; -1 none yet

void fossil_open() {
    if (com_port == 0 || fossil_active) return;
    // INCOMPLETE: no driver is initialised, so a port stays unused.
}

void fossil_close() {
    fossil_active = false;
}

void fossil_send(std::string_view) {
    // INCOMPLETE: nothing goes out until the driver is reached.
}

bool fossil_char_ready() {
    return false;
}

char fossil_read_char() {
    // Nothing can arrive, which the driver reports as the carrier being gone.
    return char(lost_key_code);
}

bool fossil_carrier() {
    // No driver active: no remote line whose carrier could be lost.
    return !fossil_active;
}

void fossil_drain() {}

// The driver is told only when the setting changes: F2h CTS/RTS only, EBh
// with XON/XOFF in both directions.
void fossil_flow(bool on) {
    int32_t value = on ? 0x01EB : 0x00F2;
    if (value == fossil_last_flow) return;
    fossil_last_flow = value;
    // INCOMPLETE: function 0Fh with AX = value once the driver is reached.
}

void fossil_lower_dtr() {}
void fossil_raise_dtr() {}

}  // namespace

void comm_open() {
    if (local_session) com_port = 0;
    if (use_fossil) {
        fossil_open();
    } else {
        uart_open();
    }
}

void comm_close() {
    if (use_fossil) {
        fossil_close();
    } else {
        uart_close();
    }
}

void comm_send(std::string_view s) {
    comm_set_xoff(true);
    if (com_port == 0) return;
    if (use_fossil) {
        fossil_send(s);
    } else {
        uart_send(s);
    }
}

bool comm_char_ready() {
    if (com_port == 0) return false;
    return use_fossil ? fossil_char_ready() : uart_char_ready();
}

char comm_read_char() {
    return use_fossil ? fossil_read_char() : uart_read_char();
}

bool comm_carrier() {
    // Looked up on every call, so a sysop can set it while the door runs.
    if (pc::env_has("NOCD")) return true;
    return use_fossil ? fossil_carrier() : uart_carrier();
}

void comm_drain() {
    if (com_port == 0) return;
    if (use_fossil) {
        fossil_drain();
    } else {
        uart_drain();
    }
}

void comm_set_xoff(bool on) {
    if (use_fossil) {
        fossil_flow(on);
    } else {
        xoff_char = on ? 0x13 : 0;
    }
}

void comm_lower_dtr() {
    if (com_port == 0) return;
    if (use_fossil) {
        fossil_lower_dtr();
    } else {
        uart_lower_dtr();
    }
}

void comm_raise_dtr() {
    if (com_port == 0) return;
    if (use_fossil) {
        fossil_raise_dtr();
    } else {
        uart_raise_dtr_rts();
    }
}

}  // namespace mardux
