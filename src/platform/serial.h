// The serial device behind the kit's own UART driver, in the UART's terms:
// line status, a receive and a transmit register with small FIFOs, modem
// status and modem control, and an interrupt vector that the idle wait runs.
// Port n is the device at the PC base address the driver chose, or ZULCOMn.
// ZULCHARSET=UTF-8 makes the device's side UTF-8 (the door's stays CP437).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The device of port n: the path in ZULCOMn, else the Linux device at the PC
// base address (3F8h /dev/ttyS0, 2F8h /dev/ttyS1, 3E8h /dev/ttyS2, 2E8h
// /dev/ttyS3); empty for any other base address.
std::string serial_device_name(int port, uint16_t base);
// Takes the device over: speed and character format as found, raw I/O,
// CLOCAL so the driver alone watches DCD, and what it changes saved for
// serial_close. False when there is no such terminal device.
bool serial_open(int port, uint16_t base);
// Sends what the transmitter holds, then gives the device back as it was
// found (its mode, DTR and RTS). Harmless when closed.
void serial_close();
bool serial_is_open();
// The open device is standard error too (a door run on its serial line by getty).
bool serial_is_stderr();

// As the UART's line status register: bit 0 a received byte waits, bit 5 the
// transmitter takes another byte. A closed or hung-up device takes every
// byte and drops it, as a UART sends into a dead line.
uint8_t serial_line_status();
// The next received byte, -1 when none waits.
int serial_receive();
// Hands a byte to the transmitter; it goes out when the FIFO fills or at serial_flush.
void serial_transmit(uint8_t c);
// Writes what the transmitter holds, as far as the device takes it now; the
// end of each service pass.
void serial_flush();

// As the modem status register: bit 4 CTS, 5 DSR, 6 RI, 7 DCD. A device
// without modem lines (a pseudo-terminal) reports CTS, DSR and DCD until it is
// hung up, then CTS and DSR. A closed device reports 0.
uint8_t serial_modem_status();
// As the modem control register: bit 0 DTR, bit 1 RTS reach the device, the
// other bits are only kept. Lowering DTR on a device without modem lines hangs it up.
uint8_t serial_modem_control();
void serial_set_modem_control(uint8_t mcr);
// Holds (XOFF received) or releases the device's own output queue.
void serial_hold_output(bool hold);
// Discards what the device and its FIFOs hold in both directions.
void serial_purge();

// The serial interrupt: the driver's service step, installed like a DOS
// vector; the idle wait runs it. Returns the handler it replaces.
using serial_handler = void (*)();
serial_handler serial_set_vector(serial_handler h);
// Runs the installed handler, if any.
void serial_service();

// The device, while the transmitter holds bytes that it took no more of:
// room for them should end the idle wait. -1 otherwise.
int serial_output_fd();
// The open device has modem lines, whose changes (DCD, CTS) no wait sees.
bool serial_modem_lines();
// Tests: forces the modem status to msr (-1: the device's own again).
void serial_test_modem_status(int msr);

}  // namespace pc
