// CP437 and UTF-8 at the caller's end: the whole table both ways, controls
// and escape sequences kept, and UTF-8 cut or broken anywhere.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// One encoder serves the whole string, because whether a byte is text or part of an escape
// sequence depends on the bytes before it. Three bytes are enough for a character, as the CP437
// glyphs all lie below U+10000.
std::string encode(const std::string& cp437) {
    pc::utf8_encoder e;
    std::string out;
    for (char c : cp437) {
        uint8_t b[3];
        // The cast keeps bytes from 0x80 up positive where char is signed.
        const size_t n = pc::utf8_encode(e, uint8_t(c), b);
        out.append(reinterpret_cast<char*>(b), n);
    }
    return out;
}

std::string decode(const std::string& utf8,
                   pc::utf8_overlong overlong = pc::utf8_overlong::dropped) {
    pc::utf8_decoder d;
    std::string out;
    for (char c : utf8) {
        const int b = pc::utf8_decode(d, uint8_t(c), overlong);
        if (b >= 0) out += char(b);
    }
    return out;
}

TEST(Charset, CP437ToUTF8) {
    struct Case {
        const char* what;
        // Literals are split after some hex escapes because a following digit or letter from a to
        // f would be read as part of the escape. The string of controls needs its length of 7, as
        // it ends in a NUL.
        std::string cp437, utf8;
    } cases[] = {
        {"ASCII", "Hi there", "Hi there"},
        {"box drawing", "\xC9\xCD\xBB\xB3\xC8\xBC", "╔═╗│╚╝"},
        {"accents", "\x82\x85\x87\x81\x94\xA4", "éàçüöñ"},
        {"blocks and shades", "\xB0\xB1\xB2\xDB\xDC\xDF", "░▒▓█▄▀"},
        {"255 is a no-break space", "\xFF", "\xC2\xA0"},
        {"graphic forms of 1 to 31 and 127", "\x01\x03\x18\x19\x1A\x1B[0m\x10\x7F",
         "☺♥↑↓→\x1B[0m►⌂"},
        {"controls stay controls", std::string("\r\n\b\a\t\f\0", 7),
         std::string("\r\n\b\a\t\f\0", 7)},
        {"escape sequences unchanged",
         "\x1B[1;33;44m\x1B[2J\x1B[K\x1B"
         "7",
         "\x1B[1;33;44m\x1B[2J\x1B[K\x1B"
         "7"},
        {"after the sequence text again", "\x1B[0m\xC4\x1B[5C\xC4", "\x1B[0m─\x1B[5C─"},
        {"a sequence cut by a high byte", "\x1B[1\xC4", "\x1B[1─"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.cp437), c.utf8);
    }
}

// Bad input disappears without taking its neighbours along. In E2 C3 A9 the E2 is given up when C3
// arrives, and C3 A9 still decodes to 0x82. An arrow or smiley is dropped, not turned into the
// control byte that shares its glyph.
TEST(Charset, UTF8ToCP437) {
    struct Case {
        const char* what;
        std::string utf8, cp437;
    } cases[] = {
        {"ASCII and controls", "ab\r\x1B[A\x7F", "ab\r\x1B[A\x7F"},
        {"box drawing and accents", "╔═╗ éàç", "\xC9\xCD\xBB \x82\x85\x87"},
        {"no CP437 form: dropped", "a€b😀c中d", "abcd"},
        {"graphic forms of controls never become controls", "a↑☺⌂b", "ab"},
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "ab"},
        {"bytes never in UTF-8",
         "a\xC0\xC1\xF5\xFF"
         "b",
         "ab"},
        {"overlong forms",
         "a\xC1\x81\xE0\x80\xAF\xF0\x80\x80\xAF"
         "b",
         "ab"},
        {"surrogates",
         "a\xED\xA0\x80"
         "b",
         "ab"},
        {"a sequence cut by ASCII",
         "a\xE2\x95"
         "b\xC3"
         "c",
         "abc"},
        {"a sequence cut by a new lead byte", "\xE2\xC3\xA9", "\x82"},
        {"no-break space is 255", "\xC2\xA0", "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.utf8), c.cp437);
    }
}

TEST(Charset, EveryByteShownRoundTrips) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string one(1, char(c));
        const std::string utf8 = encode(one);
        if (c >= 0x80) {
            EXPECT_EQ(decode(utf8), one);
            EXPECT_EQ(pc::cp437_from_unicode(pc::cp437_unicode[c]), c);
        } else if (c != 0) {
            EXPECT_EQ(pc::cp437_from_unicode(pc::cp437_unicode[c]), c);
        }
    }
    // Every glyph differs, so the table has no two bytes the caller cannot tell apart.
    for (int a = 1; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b)
            ASSERT_NE(pc::cp437_unicode[a], pc::cp437_unicode[b]) << a << " " << b;
}

TEST(Charset, CodePage437BothWays) {
    EXPECT_EQ(pc::cp437_unicode[0xC9], U'\u2554');  // box corner
    EXPECT_EQ(pc::cp437_unicode[0xCD], U'\u2550');
    EXPECT_EQ(pc::cp437_unicode[0xBA], U'\u2551');
    EXPECT_EQ(pc::cp437_unicode[0x01], U'\u263A');
    EXPECT_EQ(pc::cp437_unicode[0x41], U'A');
    for (int i = 0x80; i < 256; ++i)
        EXPECT_EQ(pc::cp437_high_from_unicode(pc::cp437_unicode[i]), i);
    EXPECT_EQ(pc::cp437_high_from_unicode(U'A'), 0);
    EXPECT_EQ(pc::cp437_high_from_unicode(U'\u20AC'), 0);  // no euro sign on the PC
}

// The screen's mirror, the board tool and the caller's stream all take a
// byte's UTF-8 from one table: each form is the character of the byte, and a
// NUL shows as a blank.
TEST(Charset, EveryByteHasOneUTF8Form) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const pc::utf8_form& f = pc::cp437_utf8[c];
        const std::string form(f.bytes, f.size);
        if (c >= 0x80) {
            EXPECT_EQ(decode(form), std::string(1, char(c)));
        } else if (c >= 0x20 && c < 0x7F) {
            EXPECT_EQ(form, std::string(1, char(c)));
        }
        // The caller's stream sends the same form for every byte that is no control.
        const bool control =
            c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27;
        if (!control) {
            EXPECT_EQ(encode(std::string(1, char(c))), form);
        }
    }
    EXPECT_EQ(std::string(pc::cp437_utf8[0].bytes, pc::cp437_utf8[0].size), " ");
}

// The caller's line drops an overlong form; the local keyboard takes one
// above ASCII as its character. Nothing else differs between the two.
TEST(Charset, OverlongFormsDroppedOrTaken) {
    struct Case {
        const char* what;
        std::string utf8, dropped, taken;
    } cases[] = {
        {"a shortest form", "\xC3\xA9", "\x82", "\x82"},
        {"cent sign in three bytes", "\xE0\x82\xA2", "", "\x9B"},
        {"cent sign in four bytes", "\xF0\x80\x82\xA2", "", "\x9B"},
        {"box corner in four bytes", "\xF0\x82\x95\x94", "", "\xC9"},
        {"ASCII in two bytes", "\xC1\x81", "", ""},
        {"ESC in three bytes", "\xE0\x80\x9B", "", ""},
        {"a graphic form of a control in four bytes", "\xF0\x82\x98\xBA", "", ""},
        {"a surrogate", "\xED\xA0\x80", "", ""},
        {"above 10FFFFh", "\xF4\x90\x80\x80", "", ""},
        {"cut by a lead byte", "\xE0\x82\xC3\xA9", "\x82", "\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode("a" + c.utf8 + "b"), "a" + c.dropped + "b");
        EXPECT_EQ(decode("a" + c.utf8 + "b", pc::utf8_overlong::taken), "a" + c.taken + "b");
    }
}

}  // namespace

namespace {

// The run of bytes within lo..hi, one byte at a time.
template <uint8_t lo, uint8_t hi>
size_t run_by_bytes(const uint8_t* p, size_t n) {
    size_t k = 0;
    while (k < n && p[k] >= lo && p[k] <= hi)
        ++k;
    return k;
}

// For each bound in use: a run of an in-bounds byte as long as 40, ended at
// every place by each byte that ends it and by the bytes next to the bounds.
template <uint8_t lo, uint8_t hi>
void check_runs(uint8_t inside) {
    for (int edge : {int(lo) - 1, int(lo), int(hi), int(hi) + 1, 0, 0x7F, 0x80, 0xFF}) {
        if (edge < 0 || edge > 0xFF) continue;
        for (size_t at = 0; at <= 40; ++at) {
            uint8_t bytes[48];
            std::fill(bytes, bytes + sizeof bytes, inside);
            bytes[at] = uint8_t(edge);
            for (size_t n : {at, at + 1, sizeof bytes}) {
                SCOPED_TRACE("edge " + std::to_string(edge) + " at " + std::to_string(at) + " of " +
                             std::to_string(n));
                ASSERT_EQ((pc::byte_run_within<lo, hi>(bytes, n)),
                          (run_by_bytes<lo, hi>(bytes, n)));
            }
        }
    }
}

}  // namespace

TEST(Charset, ByteRunsAsByteByByte) {
    check_runs<0x20, 0x7E>('a');
    check_runs<0x20, 0xFF>(0xC9);
    check_runs<0x01, 0x7F>('~');
}
