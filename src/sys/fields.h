// Field types for PCBoard's packed binary records. A record is a struct of
// these byte-array fields, so it has no padding and no alignment, and it is
// read and written back byte for byte; every layout asserts its size and the
// offset of every documented field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace mardux {

// Unsigned 16-bit little-endian.
struct le_u16 {
    uint8_t b[2];
    uint16_t get() const { return uint16_t(b[0] | (b[1] << 8)); }
    void set(uint16_t v) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    }
    operator uint16_t() const { return get(); }
    le_u16& operator=(uint16_t v) {
        set(v);
        return *this;
    }
};

// Signed 16-bit little-endian.
struct le_i16 {
    uint8_t b[2];
    int16_t get() const { return int16_t(uint16_t(b[0] | (b[1] << 8))); }
    void set(int16_t v) {
        b[0] = uint8_t(uint16_t(v));
        b[1] = uint8_t(uint16_t(v) >> 8);
    }
    operator int16_t() const { return get(); }
    le_i16& operator=(int16_t v) {
        set(v);
        return *this;
    }
};

// Unsigned 32-bit little-endian.
struct le_u32 {
    uint8_t b[4];
    uint32_t get() const {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void set(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(v >> (8 * i));
    }
    operator uint32_t() const { return get(); }
    le_u32& operator=(uint32_t v) {
        set(v);
        return *this;
    }
};

// Fixed-width text: blank-padded, no length byte, not terminated.
template <int N>
struct fixed_text {
    char c[N];
    // The characters with trailing characters of code 32 or less removed.
    std::string_view trimmed() const {
        size_t n = N;
        while (n > 0 && uint8_t(c[n - 1]) <= 32)
            --n;
        return std::string_view(c, n);
    }
    std::string_view raw() const { return std::string_view(c, N); }
    // Stores s cut to N and padded with blanks.
    void set(std::string_view s) {
        size_t n = s.size() < size_t(N) ? s.size() : size_t(N);
        std::memcpy(c, s.data(), n);
        std::memset(c + n, ' ', N - n);
    }
};

static_assert(sizeof(le_u16) == 2 && sizeof(le_i16) == 2 && sizeof(le_u32) == 4);

}  // namespace mardux
