// Memory helpers: heap strings of exactly the length they need, for settings
// read from files, and large zero-filled work buffers counted in 16-byte
// paragraphs as DOS hands them out. A refused buffer ends the process with
// exit code 99.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

// A heap string: null (absent), or a block of length + 1 bytes holding a
// counted string (length byte, then the characters). The variable owns it.
using heap_str = uint8_t*;
// A DOS block: null (none), or a zero-filled buffer. The variable owns it.
using dos_block = uint8_t*;

// The most DOS memory ever grants: 65535 paragraphs of 16 bytes.
constexpr int32_t max_dos_bytes = int32_t(65535 * 16);

// The memory figures, written by this module (tests lower the two limits).
struct memory_state {
    // The largest free heap block as savestr sees it, in bytes. The Linux heap is
    // treated as large; tests lower this to reach the warning and the overflow.
    int32_t heap_max_avail = 0x7fffffff;
    // The largest block DOS memory still grants, in bytes (at most 65535
    // paragraphs); tests lower it to reach the refusal.
    int32_t dos_mem_limit = max_dos_bytes;
    // Paragraphs held by blocks from dos_getmem not yet given back.
    uint32_t dos_paragraphs_in_use = 0;

    void reset() { *this = memory_state{}; }
};

extern memory_state memory;

// The characters of a heap string; empty when it is null.
std::string_view heap_view(heap_str s);
// Replaces the variable's string by a new heap copy of text (cut to 255); the
// text may be the old value itself. Warns on diag_out when the heap runs low.
void savestr(heap_str& var, std::string_view text);
// Releases the string; the variable becomes null. Nothing happens when it is null.
void freestr(heap_str& var);

// Size in bytes of the largest block dos_getmem can still grant.
int32_t dos_maxavail();
// The variable := a new zero-filled block of at least size bytes, rounded up to
// whole paragraphs. On refusal: the message on standard output and exit code 99.
void dos_getmem(dos_block& var, uint16_t size);
// Gives the block back; the variable becomes null. Nothing happens when it is null.
void dos_freemem(dos_block& var);

}  // namespace mardux
