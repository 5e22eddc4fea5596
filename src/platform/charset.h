// Code page 437 and UTF-8 wherever the door's CP437 meets a UTF-8 device:
// the one table of what the PC shows for each byte and its UTF-8 forms, for
// the screen's mirror and the board tool, and the codecs of a UTF-8 caller and
// of the local keyboard, which work one byte at a time so that both
// directions take a stream cut anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

// The Unicode character the PC shows for each CP437 byte (0 shows as a
// blank, 1 to 31 and 127 as the PC's graphic forms).
inline constexpr char32_t cp437_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// Writes c (below 10000h, as every character of the table is) as UTF-8 at
// `to`; returns the bytes written, 1 to 3.
constexpr size_t utf8_put(char* to, char32_t c) {
    if (c < 0x80) {
        to[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        to[0] = char(0xC0 | (c >> 6));
        to[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    to[0] = char(0xE0 | (c >> 12));
    to[1] = char(0x80 | ((c >> 6) & 0x3F));
    to[2] = char(0x80 | (c & 0x3F));
    return 3;
}

// A character's UTF-8 bytes, then their number: four bytes in all, so that
// a run of them can be copied whole.
struct utf8_form {
    char bytes[3];
    uint8_t size;
};
// The UTF-8 form of each CP437 byte's character in cp437_unicode.
inline constexpr std::array<utf8_form, 256> cp437_utf8 = [] {
    std::array<utf8_form, 256> forms{};
    for (size_t c = 0; c < forms.size(); ++c)
        forms[c].size = uint8_t(utf8_put(forms[c].bytes, cp437_unicode[c]));
    return forms;
}();

// How many of the n bytes at p, from the first on, lie in lo..hi (lo at most
// 80h; hi at most 7Fh, or FFh for no upper bound): eight at a time while all
// eight do, the rest one by one. Text runs through several layers of the door
// a byte at a time otherwise, and most of its bytes are plain.
template <uint8_t lo, uint8_t hi>
inline size_t byte_run_within(const uint8_t* p, size_t n) {
    static_assert(lo <= 0x80 && (hi <= 0x7F || hi == 0xFF));
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        __builtin_memcpy(&x, p + k, 8);
        // A byte below lo, or above hi, sets a high bit here.
        const uint64_t below = (x - ones * lo) & ~x & highs;
        const uint64_t above = hi == 0xFF ? 0 : ((x + ones * uint8_t(0x7F - hi)) | x) & highs;
        if ((below | above) != 0) break;
    }
    if constexpr (hi == 0xFF) {
        while (k < n && p[k] >= lo)
            ++k;
    } else {
        while (k < n && p[k] >= lo && p[k] <= hi)
            ++k;
    }
    return k;
}

// The CP437 byte of a Unicode character (ASCII is itself; a graphic form of
// 1 to 31 or 127 gives that byte), -1 when CP437 has none.
int cp437_from_unicode(uint32_t u);
// The byte from 80h up that shows u: what a character typed in UTF-8 becomes.
// 0 when there is none, for ASCII and for the graphic forms of the controls,
// which must never come in as controls.
inline uint8_t cp437_high_from_unicode(char32_t u) {
    const int c = cp437_from_unicode(u);
    return c >= 0x80 ? uint8_t(c) : 0;
}

// CP437 to UTF-8. Terminal controls (NUL, BEL, BS, HT, LF, FF, CR, ESC) stay
// controls and an escape sequence passes unchanged; every other byte is the
// character the PC shows for it.
struct utf8_encoder {
    enum class mode : uint8_t { text, esc, csi };
    mode m = mode::text;
};
// Up to three bytes into out; returns how many. out must have room for three
// whatever the byte: the bytes past the returned count are written too.
size_t utf8_encode(utf8_encoder& e, uint8_t c, uint8_t* out);

// UTF-8 to CP437. ASCII passes unchanged; a character of 128 and above
// becomes its CP437 byte from 128 to 255 (cp437_high_from_unicode), or
// nothing when it has none. Bytes that are not UTF-8 (stray continuations,
// C0, C1 and F5 to FF, surrogates, cut sequences) are dropped, and so are
// overlong forms unless the decoder is told to take them.
struct utf8_decoder {
    uint32_t code = 0;   // the character so far
    uint32_t least = 0;  // the smallest value its length may encode
    uint8_t need = 0;    // continuation bytes still to come; 0 between characters
};
// What a decoder does with an overlong form above ASCII (a character in more
// bytes than it needs): the caller's line drops it, the local keyboard has
// always taken it as the character. An overlong ASCII character is dropped
// either way, so no control code comes in disguised.
enum class utf8_overlong : uint8_t { dropped, taken };
// The CP437 byte that b completes, or -1.
inline int utf8_decode(utf8_decoder& d, uint8_t b,
                       utf8_overlong overlong = utf8_overlong::dropped) {
    if (d.need > 0) {
        if ((b & 0xC0) == 0x80) {
            d.code = d.code << 6 | (b & 0x3F);
            if (--d.need > 0) return -1;
            const uint32_t u = d.code;
            if (u < d.least || (u >= 0xD800 && u < 0xE000) || u > 0x10FFFF) return -1;
            const uint8_t c = cp437_high_from_unicode(u);
            return c != 0 ? c : -1;
        }
        d.need = 0;  // a cut sequence: dropped, and b starts afresh
    }
    if (b < 0x80) return b;
    if (b >= 0xC2 && b <= 0xDF) {
        d.code = b & 0x1F;
        d.least = 0x80;
        d.need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d.code = b & 0x0F;
        d.least = 0x800;
        d.need = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d.code = b & 0x07;
        d.least = 0x10000;
        d.need = 3;
    }
    if (overlong == utf8_overlong::taken) d.least = 0x80;
    return -1;  // a lead byte waits for the rest; anything else is not UTF-8
}

}  // namespace pc
