// CP437 and UTF-8 at the caller's end. Input: one byte whose low four bits
// (plus 1) give the size of the pieces, then bytes that are decoded as a UTF-8
// caller's and, separately, encoded as the door's CP437. Decoding never makes
// more bytes than it reads and makes the same from the bytes in any pieces;
// anything at or above 128 it makes comes from a whole character of two or
// three bytes. Encoding makes at most three bytes a byte; without ESC its
// output is valid UTF-8 and decodes back to the CP437 text, less the graphic
// forms of the control positions (which never come in as controls).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/charset.h"

using namespace mardux::fuzzing;

namespace {

std::string decode(pc::utf8_decoder& d, std::string_view in) {
    std::string out;
    for (char c : in) {
        const int b = pc::utf8_decode(d, uint8_t(c));
        if (b >= 0) out += char(b);
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        if (n == 3 && b == 0xE0 && uint8_t(s[i + 1]) < 0xA0) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    const size_t piece = (in.byte() & 15) + 1;
    const std::string_view bytes = in.rest();

    pc::utf8_decoder whole;
    const std::string decoded = decode(whole, bytes);
    FUZZ_CHECK(decoded.size() <= bytes.size());
    size_t high_in = 0;
    for (char c : bytes)
        high_in += uint8_t(c) >= 0xC2;  // lead bytes of characters above ASCII
    size_t high_out = 0;
    for (char c : decoded)
        high_out += uint8_t(c) >= 0x80;
    FUZZ_CHECK(high_out <= high_in);
    pc::utf8_decoder cut;
    std::string cut_decoded;
    for (size_t at = 0; at < bytes.size(); at += piece)
        cut_decoded += decode(cut, bytes.substr(at, piece));
    FUZZ_CHECK(cut_decoded == decoded);

    pc::utf8_encoder e;
    std::string encoded;
    bool has_esc = false;
    std::string expected;
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        uint8_t out[3];
        const size_t n = pc::utf8_encode(e, b, out);
        FUZZ_CHECK(n >= 1 && n <= 3);
        encoded.append(reinterpret_cast<char*>(out), n);
        has_esc |= b == 27;
        const bool control_glyph = (b > 0 && b < 32 && n > 1) || b == 127;
        if (!control_glyph) expected += c;
    }
    if (!has_esc) {
        FUZZ_CHECK(valid_utf8(encoded));
        pc::utf8_decoder back;
        FUZZ_CHECK(decode(back, encoded) == expected);
    }
    return 0;
}
