#include "pcbboard/irc_text.h"

#include <cstdint>

#include "platform/charset.h"

namespace pcbboard {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool hex(char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// How many of up to `most` characters from `at` pass `test`.
template <typename Test>
size_t run_of(std::string_view s, size_t at, size_t most, Test test) {
    size_t n = 0;
    while (n < most && at + n < s.size() && test(s[at + n]))
        ++n;
    return n;
}

// The length of the colour arguments after 0x03 (digits) or 0x04 (hex) at `at`: a
// foreground, then a comma and a background only when the background is there.
template <typename Test>
size_t colour_arguments(std::string_view s, size_t at, size_t width, Test test) {
    size_t n = run_of(s, at, width, test);
    if (n == 0) return 0;
    if (at + n < s.size() && s[at + n] == ',') {
        size_t back = run_of(s, at + n + 1, width, test);
        if (back > 0) n += 1 + back;
    }
    return n;
}

// One UTF-8 character from s at i (moved past it); false for a malformed one.
bool next_char(std::string_view s, size_t& i, uint32_t& u) {
    const uint8_t b = uint8_t(s[i]);
    size_t need;
    uint32_t least;
    if (b < 0x80) {
        u = b;
        ++i;
        return true;
    } else if (b >= 0xC2 && b <= 0xDF) {
        u = b & 0x1F, need = 1, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        u = b & 0x0F, need = 2, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        u = b & 0x07, need = 3, least = 0x10000;
    } else {
        return false;
    }
    if (i + need >= s.size()) return false;  // cut short
    for (size_t k = 1; k <= need; ++k) {
        const uint8_t c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        u = u << 6 | (c & 0x3F);
    }
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    i += need + 1;
    return true;
}

// The chat's byte for one character of IRC text.
char chat_byte(uint32_t u) {
    if (u == 0xA0) return ' ';
    const int c = pc::cp437_from_unicode(u);
    if (c < 0x20 || c == 0x7F || c == 0xFF) return '?';
    return char(c);
}

}  // namespace

std::string irc_strip_formatting(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '\x03':
                i += colour_arguments(s, i + 1, 2, digit);
                break;
            case '\x04':
                i += colour_arguments(s, i + 1, 6, hex);
                break;
            case '\t':
                out += ' ';
                break;
            default:
                // The other formatting codes are control characters too.
                if (uint8_t(c) >= 0x20 && c != 0x7F) out += c;
                break;
        }
    }
    return out;
}

bool irc_valid_utf8(std::string_view s) {
    uint32_t u;
    for (size_t i = 0; i < s.size();)
        if (!next_char(s, i, u)) return false;
    return true;
}

std::string irc_cp437_from_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const bool utf8 = irc_valid_utf8(s);
    for (size_t i = 0; i < s.size();) {
        uint32_t u = 0;
        if (utf8) {
            next_char(s, i, u);
        } else {
            u = uint8_t(s[i++]);
        }
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) continue;
        out += chat_byte(u);
    }
    return out;
}

std::string irc_utf8_from_cp437(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() * 2);
    for (char c : cp437) {
        const uint8_t b = uint8_t(c);
        if (b < 0x20 || b == 0x7F)
            out += ' ';
        else
            out.append(pc::cp437_utf8[b].bytes, pc::cp437_utf8[b].size);
    }
    return out;
}

}  // namespace pcbboard
