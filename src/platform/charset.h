// The caller's character set when it is UTF-8: the door's CP437 bytes become
// UTF-8 on the way out and UTF-8 becomes CP437 on the way in, one byte at a
// time, so both directions work on a stream cut anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The Unicode form of a CP437 byte as a character shown on the PC's screen
// (1 to 31 and 127 are the PC's graphic forms).
uint16_t cp437_glyph(uint8_t c);
// The CP437 byte of a Unicode character (ASCII is itself; a graphic form of
// 1 to 31 or 127 gives that byte), -1 when CP437 has none.
int cp437_from_unicode(uint32_t u);

// CP437 to UTF-8. Terminal controls (NUL, BEL, BS, HT, LF, FF, CR, ESC) stay
// controls and an escape sequence passes unchanged; every other byte is the
// character the PC shows for it.
struct utf8_encoder {
    enum class mode : uint8_t { text, esc, csi };
    mode m = mode::text;
};
// Up to three bytes into out; returns how many.
size_t utf8_encode(utf8_encoder& e, uint8_t c, uint8_t* out);

// UTF-8 to CP437. ASCII passes unchanged; a character of 128 and above
// becomes its CP437 byte from 128 to 255, or nothing when it has none (the
// PC's graphic forms of the controls come in as nothing too, never as a
// control code). Bytes that are not UTF-8 (stray continuations, overlong
// forms, surrogates, cut sequences) are dropped.
struct utf8_decoder {
    uint32_t code = 0;   // the character so far
    uint32_t least = 0;  // the smallest value its length may encode
    uint8_t need = 0;    // continuation bytes still to come
};
// The CP437 byte that b completes, or -1.
int utf8_decode(utf8_decoder& d, uint8_t b);

}  // namespace pc
