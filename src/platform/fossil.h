// The FOSSIL driver of the PC: an interrupt 14h stand-in over a byte stream.
// Port n (DX = n - 1, up to 8 ports) is the stream that ZULFOSSILn names:
// "stdio" or unset (standard input and output, as Linux BBS software hands a
// door its caller), "fd:N" (an inherited socket, pipe or terminal),
// "tcp:HOST:PORT" (a socket the driver connects to a host that listens for
// its door), or a device path. "telnet:" before stdio, fd:N or tcp:HOST:PORT
// says the stream is telnet; ZULCHARSET=UTF-8 says the caller's end is UTF-8
// (the door's side stays CP437). Carrier is present while the stream is open;
// end of file, a hang-up or a write error drop it; on a terminal with modem
// lines it is DCD.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The register block of an interrupt call; the function number is in AH.
struct int14_regs {
    uint16_t ax, bx, cx, dx, bp, si, di, ds, es, flags;
};

// An interrupt 14h handler; es_di stands for the buffer ES:DI points to (function 1Bh).
using int14_handler = void (*)(int14_regs& r, uint8_t* es_di);

// Issues interrupt 14h through the vector: the stand-in unless a test replaced it.
void int14(int14_regs& r, uint8_t* es_di);
// Puts a handler in the vector and returns the one it replaces (nullptr: the stand-in).
int14_handler int14_set_vector(int14_handler h);

// The stand-in: 1Ch/04h initialise (AX := 1954h, or AX unchanged when the
// stream cannot be had), 1Dh/05h release, 02h receive (waits), 03h status,
// 06h DTR, 09h/0Ah purge output/input, 0Bh transmit without waiting, 0Fh
// flow control, 10h Control-C/K checking and transmitter, 1Bh driver
// information, 18h read block (up to CX bytes into ES:DI without waiting;
// AX: how many), 19h write block (CX bytes from ES:DI without waiting; AX:
// how many were taken), 20h fetch without waiting (AH 0: AL is the character).
void fossil_driver(int14_regs& r, uint8_t* es_di);

// Why the last initialisation found no stream (the variable, its value and
// the reason); empty after one that found it.
std::string fossil_open_error();

// The stand-in's buffers, as function 1Bh reports them.
constexpr uint16_t fossil_in_size = 4096;
constexpr uint16_t fossil_out_size = 4096;

// The service step of every initialised port: queued output goes out with
// non-blocking writes, received bytes come into the input buffer. The idle
// wait runs it; each driver call runs it too, but writes there only once
// output is due (a batch's worth queued, or a frame's wait), so that a
// burst of text goes out in one write at the next idle wait. Once a look found the
// stream empty, bytes (and an end of the stream) that come later are taken
// in at the coarse clock's next step or at the next idle wait, whichever
// comes first: as a UART's receive FIFO holds them for some character times.
void fossil_service();
// Writes the output every port holds, as far as its stream takes it: the idle
// wait's first step, before it sleeps. True when some of it went.
bool fossil_flush();
// An open port's stream is standard error too (a host that handed the caller
// over on all three standard descriptors).
bool fossil_stream_is_stderr();
// A descriptor whose room for output should end the idle wait: output is
// queued and the stream took no more. -1 when there is none.
int fossil_output_fd();
// An open port's carrier is a terminal's DCD, which no wait sees change.
bool fossil_modem_lines();

}  // namespace pc
