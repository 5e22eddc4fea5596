// The reverse of the CP437 table and the encoder of a UTF-8 caller's stream.
#include "platform/charset.h"

#include <algorithm>
#include <vector>

namespace pc {

namespace {

bool terminal_control(uint8_t c) {
    return c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27;
}

}  // namespace

int cp437_from_unicode(uint32_t u) {
    if (u < 0x80) return int(u);  // ASCII, controls included, is itself
    // The bytes whose glyph is not ASCII, in the order of their glyphs.
    struct entry {
        char32_t glyph;
        uint8_t byte;
    };
    static const std::vector<entry> by_glyph = [] {
        std::vector<entry> v;
        for (int c = 1; c < 256; ++c)
            if (c < 0x20 || c >= 0x7F) v.push_back({cp437_unicode[c], uint8_t(c)});
        std::sort(v.begin(), v.end(),
                  [](const entry& a, const entry& b) { return a.glyph < b.glyph; });
        return v;
    }();
    const auto at = std::lower_bound(by_glyph.begin(), by_glyph.end(), u,
                                     [](const entry& e, uint32_t g) { return e.glyph < g; });
    return at != by_glyph.end() && at->glyph == u ? at->byte : -1;
}

size_t utf8_encode(utf8_encoder& e, uint8_t c, uint8_t* out) {
    using mode = utf8_encoder::mode;
    const bool printable_ascii = c >= 0x20 && c < 0x7F;
    if (e.m == mode::esc && printable_ascii) {
        e.m = c == '[' ? mode::csi : mode::text;
        out[0] = c;
        return 1;
    }
    if (e.m == mode::csi && printable_ascii) {
        if (c >= 0x40) e.m = mode::text;  // the final byte
        out[0] = c;
        return 1;
    }
    // Text, or a byte that cannot belong to the sequence and so ends it.
    e.m = c == 27 ? mode::esc : mode::text;
    if (terminal_control(c)) {
        out[0] = c;
        return 1;
    }
    // All three bytes go, whatever the form's size: a copy of known length.
    const utf8_form& f = cp437_utf8[c];
    out[0] = uint8_t(f.bytes[0]);
    out[1] = uint8_t(f.bytes[1]);
    out[2] = uint8_t(f.bytes[2]);
    return f.size;
}

}  // namespace pc
