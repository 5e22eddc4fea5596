// The FOSSIL layer: the interrupt 14h calls the door makes when the
// configuration chooses a FOSSIL driver, with received characters polled into
// the receive ring that the UART driver also uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fossil.h"
#include "sys/fields.h"

namespace mardux {

// The driver information of function 1Bh; the door asks for 19 bytes.
struct fossil_info_record {
    le_u16 record_size;
    uint8_t major_version;
    uint8_t minor_version;
    le_u32 id_text;  // far pointer to the driver's identification
    le_u16 in_size;
    le_u16 in_free;
    le_u16 out_size;
    le_u16 out_free;
    uint8_t screen_width;
    uint8_t screen_height;
    uint8_t baud_code;
};
static_assert(sizeof(fossil_info_record) == 19);
static_assert(offsetof(fossil_info_record, major_version) == 2);
static_assert(offsetof(fossil_info_record, minor_version) == 3);
static_assert(offsetof(fossil_info_record, id_text) == 4);
static_assert(offsetof(fossil_info_record, in_size) == 8);
static_assert(offsetof(fossil_info_record, in_free) == 10);
static_assert(offsetof(fossil_info_record, out_size) == 12);
static_assert(offsetof(fossil_info_record, out_free) == 14);
static_assert(offsetof(fossil_info_record, screen_width) == 16);
static_assert(offsetof(fossil_info_record, screen_height) == 17);
static_assert(offsetof(fossil_info_record, baud_code) == 18);

// The FOSSIL layer's state, written by this module only.
struct fossil_state {
    bool fossil_active = false;           // initialised by fossil_open and not yet released
    pc::int14_regs fossil_regs = {};      // passed to and returned by every call
    fossil_info_record fossil_info = {};  // filled by function 1Bh
    uint8_t fossil_deinit_fn = 0x1D;      // 1Dh after a 1Ch initialisation, 05h after 04h
    int16_t fossil_last_flow = -1;        // the 0Fh word last sent; -1: none yet
    int16_t fossil_out_bias = 1;          // 1, or 0 for a driver that reports its whole buffer free
    bool fossil_blocks = true;            // the driver reads and writes blocks (18h, 19h)

    void reset() { *this = fossil_state{}; }
};

extern fossil_state fossil;

// Interrupt 14h with function AH on port com_port - 1; nothing unless the
// driver is active and there is a port.
void fossil_call(uint8_t function);
// Initialises the driver (1Ch, else 04h; neither: the fatal "FOSSIL driver
// not present! COM channel: " error), flow control on, buffers purged.
void fossil_open();
// Releases the driver with the function paired with its initialisation.
void fossil_close();
// Moves what the driver holds into the receive ring, as far as the ring has
// room: in blocks (18h), or one character from a driver that has no block read.
void fossil_poll();
// Carrier detect (function 03h, AL bit 7); false without a port, true while the driver is not
// active.
bool fossil_carrier();
bool fossil_char_ready();
// The next received character, as received; 227 when the carrier goes while waiting.
char fossil_read_char();
// Hands the text to the driver until it has taken all of it, in blocks (19h)
// or a character at a time (0Bh); a line whose carrier is gone takes no more
// waiting.
void fossil_send(std::string_view s);
// Flow control: EBh (CTS/RTS and XON/XOFF) when on, F2h (CTS/RTS) when off;
// the driver is told only when the setting changes.
void fossil_flow(bool on);
// Characters still in the driver's output buffer.
int16_t fossil_pending_out();
// Waits until the driver's output buffer is empty, or the carrier is gone.
void fossil_drain();
void fossil_lower_dtr();
void fossil_raise_dtr();

}  // namespace mardux
