// The counted string: a length byte and up to N characters (code page 437
// bytes, compared as unsigned). Every assignment and append cuts silently to
// N, so "a longer value is cut to the maximum" holds wherever one is used.
// The characters are always followed by a zero byte, so c_str() is valid.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mardux {

template <int N>
struct str {
    static_assert(N >= 0 && N <= 255, "a counted string holds at most 255 characters");

    uint8_t len = 0;
    char chars[N + 1] = {};

    str() = default;
    str(std::string_view s) { assign(s); }
    str(const char* s) { assign(std::string_view(s)); }
    template <int M>
    str(const str<M>& s) {
        assign(s.view());
    }

    str& operator=(std::string_view s) { return assign(s); }
    str& operator=(const char* s) { return assign(std::string_view(s)); }
    template <int M>
    str& operator=(const str<M>& s) {
        return assign(s.view());
    }

    // Copies s, cut to N characters; s may overlap this string.
    str& assign(std::string_view s) {
        if (s.data() == nullptr)
            s = std::string_view("", 0);  // memmove must not see a null pointer
        size_t n = s.size() < size_t(N) ? s.size() : size_t(N);
        std::memmove(chars, s.data(), n);
        len = uint8_t(n);
        chars[len] = 0;
        return *this;
    }
    // Appends s; whatever does not fit is dropped.
    str& append(std::string_view s) {
        if (s.data() == nullptr) return *this;
        size_t room = size_t(N) - len;
        size_t n = s.size() < room ? s.size() : room;
        std::memmove(chars + len, s.data(), n);
        len = uint8_t(len + n);
        chars[len] = 0;
        return *this;
    }
    str& append(char c) { return append(std::string_view(&c, 1)); }
    str& operator+=(std::string_view s) { return append(s); }
    str& operator+=(const char* s) { return append(std::string_view(s)); }
    template <int M>
    str& operator+=(const str<M>& s) {
        return append(s.view());
    }
    str& operator+=(char c) { return append(c); }

    // Shortens to n characters (no effect when already shorter).
    void cut(size_t n) {
        if (n < len) {
            len = uint8_t(n);
            chars[len] = 0;
        }
    }
    void clear() { cut(0); }

    size_t size() const { return len; }
    bool empty() const { return len == 0; }
    static constexpr size_t capacity() { return N; }
    const char* c_str() const { return chars; }
    std::string_view view() const { return std::string_view(chars, len); }
    std::string string() const { return std::string(chars, len); }
    operator std::string_view() const { return view(); }

    // Character i counted from 0, as an unsigned byte; 0 past the end.
    uint8_t at(size_t i) const { return i < len ? uint8_t(chars[i]) : 0; }
    char& operator[](size_t i) { return chars[i]; }
    char operator[](size_t i) const { return chars[i]; }
    // Keeps chars[len] zero after the characters were changed in place.
    void set_size(size_t n) {
        len = uint8_t(n < size_t(N) ? n : size_t(N));
        chars[len] = 0;
    }
};

// The longest path or file name the kit keeps: room for deep Linux board
// directories. It stays below the 255 that a counted string and a line reader
// hold, so a text that was cut at 255 is always seen as too long, never taken
// for a shorter name.
constexpr int path_max = 250;
using path_str = str<path_max>;

// Byte comparison as unsigned characters (memcmp order), as the kit compares texts.
inline std::strong_ordering compare_text(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

template <int N>
bool operator==(const str<N>& a, std::string_view b) {
    return a.view() == b;
}
template <int N, int M>
bool operator==(const str<N>& a, const str<M>& b) {
    return a.view() == b.view();
}
template <int N>
std::strong_ordering operator<=>(const str<N>& a, std::string_view b) {
    return compare_text(a.view(), b);
}

// Concatenation into a std::string, for building messages before they are cut.
template <int N>
std::string operator+(const str<N>& a, std::string_view b) {
    std::string s(a.view());
    s += b;
    return s;
}
template <int N>
std::string operator+(std::string_view a, const str<N>& b) {
    std::string s(a);
    s += b.view();
    return s;
}
template <int N>
std::string operator+(const char* a, const str<N>& b) {
    std::string s(a);
    s += b.view();
    return s;
}

}  // namespace mardux
