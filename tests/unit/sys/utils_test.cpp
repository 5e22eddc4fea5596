// Number texts, MBF fields, string and path edits, the wildcard match and the
// clock texts, with the test clock standing in for the PC's.
#include "sys/utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace mardux {
namespace {

TEST(UtilsNumbers, IntegerTexts) {
    EXPECT_EQ(int_to_str(-32768), "-32768");
    EXPECT_EQ(int_to_str(0), "0");
    EXPECT_EQ(word_to_str(65535), "65535");
    EXPECT_EQ(long_to_str(-42), "-42");
    // long_to_str keeps 8 characters, the sign included: nine digits lose the last one, and
    // -2147483648 becomes "-2147483".
    EXPECT_EQ(long_to_str(123456789), "12345678");
    EXPECT_EQ(long_to_str(INT32_MIN), "-2147483");
}

// The width is a minimum filled with blanks on the left, and 0 asks for no padding. The last digit
// is rounded: 3.14159 with three decimals gives 3.142.
TEST(UtilsNumbers, RealToStrIsFixedPointWithWidth) {
    EXPECT_EQ(real_to_str(3.14159, 0, 2), "3.14");
    EXPECT_EQ(real_to_str(3.14159, 8, 3), "   3.142");
    EXPECT_EQ(real_to_str(-2.5, 6, 1), "  -2.5");
    EXPECT_EQ(real_to_str(1234.0, 0, 0), "1234");
    // 1e30 has 31 digits before the point; the text is cut to 20 characters.
    EXPECT_EQ(real_to_str(1e30, 0, 0).size(), 20u);
}

// Groups of three are counted from the last digit, so a closing "k" does not shift them. A minus
// sign is not counted as a digit either, which keeps "-100" from becoming "-,100".
TEST(UtilsNumbers, InsertCommas) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1234567", "1,234,567"},
        {"1234k", "1,234k"},
        {"12345k", "12,345k"},
        {"123", "123"},
        {"-100", "-100"},
        {"-1234", "-1,234"},
        {"1000000k", "1,000,000k"},
        {"", ""},
        {"k", "k"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insert_commas(c.in), c.out) << c.in;
}

// The digits are collected from anywhere in the text and the rest is skipped, so "1-2-3" gives
// 123. No digits, or a number above INT32_MAX, gives 0.
TEST(UtilsNumbers, DigitsToLong) {
    struct Case {
        std::string in;
        int32_t value;
    } cases[] = {
        {"2400/ARQ", 2400},
        {"NONE", 0},
        {"", 0},
        {"1-2-3", 123},
        {"2147483647", INT32_MAX},
        {"2147483648", 0},
        {"99999999999999999999999999", 0},
        {"0000000000000000000000000042", 42},
        // Only the first 128 digits count: the final 2 is dropped.
        {std::string(127, '0') + "12", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digits_to_long(c.in), c.value) << c.in;
    // The shorter types keep the low 16 bits of the long result: 65535 is -1 as a signed number,
    // and 70000 leaves 4464 as a word.
    EXPECT_EQ(digits_to_int("65535"), -1);
    EXPECT_EQ(digits_to_word("65535"), 65535);
    EXPECT_EQ(digits_to_word("70000"), 70000 - 65536);
    EXPECT_EQ(digits_to_int("32768"), -32768);
}

TEST(UtilsNumbers, HexTwoDigitsAndBitTest) {
    EXPECT_EQ(hex_word(0), "0000");
    EXPECT_EQ(hex_word(0x00f0), "00F0");
    EXPECT_EQ(hex_word(0xABCD), "ABCD");
    EXPECT_EQ(two_digits(0), "00");
    EXPECT_EQ(two_digits(5), "05");
    // Only the last two digits survive, so 100 gives "00" and a full year such as 1993 gives "93".
    EXPECT_EQ(two_digits(99), "99");
    EXPECT_EQ(two_digits(100), "00");
    EXPECT_EQ(two_digits(1993), "93");
    // The second argument is a mask, not a bit number: 3 & 2 is set, 1 & 2 is not.
    EXPECT_TRUE(bit_test(3, 2));
    EXPECT_FALSE(bit_test(1, 2));
    EXPECT_FALSE(bit_test(0x100, 0x100));  // only the low 8 bits count
}

// One 4-byte field and what each conversion makes of it. The low byte comes first, b[3] is the
// exponent and the top bit of b[2] is the sign, which hides a leading 1 of the mantissa. For 0x48,
// 0x87: 0x48 with its top bit set is 200, and 200 / 256 * 2^7 = 100.
struct MbfSingle {
    uint8_t b[4];
    double value;
    // Cut toward zero, so 2.5 gives 2 and -2.5 gives -2. A value outside int32_t gives 0:
    // 2147483648 does not fit, while -2147483648 just does.
    int32_t whole;
    // Rounded to a whole number with halves away from zero, unlike the long: 0.5 gives "1" and
    // -2.5 gives "-3". The text is cut to ten characters, which costs -2147483648 its last digit.
    const char* text;
};

TEST(UtilsMbf, Single) {
    MbfSingle cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0.0, 0, "0"},
        {{0xFF, 0xFF, 0x7F, 0x00}, 0.0, 0, "0"},  // exponent 0 is zero whatever the mantissa
        {{0x00, 0x00, 0x00, 0x81}, 1.0, 1, "1"},
        {{0x00, 0x00, 0x80, 0x81}, -1.0, -1, "-1"},
        {{0x00, 0x00, 0x00, 0x80}, 0.5, 0, "1"},
        {{0x00, 0x00, 0x48, 0x87}, 100.0, 100, "100"},
        {{0x00, 0x00, 0x20, 0x82}, 2.5, 2, "3"},
        {{0x00, 0x00, 0xA0, 0x82}, -2.5, -2, "-3"},
        {{0x01, 0x00, 0x00, 0x81}, 1.0 + 1.0 / (1 << 23), 1, "1"},
        {{0x00, 0x00, 0x00, 0xA0}, 2147483648.0, 0, "2147483648"},
        {{0x00, 0x00, 0x80, 0xA0}, -2147483648.0, INT32_MIN, "-214748364"},
    };
    for (const MbfSingle& c : cases) {
        SCOPED_TRACE(c.value);
        // Exact comparison is right here, because a double holds each of these short mantissas
        // without rounding.
        EXPECT_EQ(mbf_single_to_real(c.b), c.value);
        EXPECT_EQ(mbf_single_to_long(c.b), c.whole);
        EXPECT_EQ(mbf_single_to_str(c.b), c.text);
    }
}

// The 8-byte form, with the exponent in b[7] and the sign in b[6]. For 0x80, 0x3B, 0x8B the
// mantissa starts 0xBB80, and 48000 / 65536 * 2^11 = 1500.
struct MbfDouble {
    uint8_t b[8];
    double value;
    int32_t whole;
    // The value divided by 1024 and cut toward zero: 1500 gives "1k" and -1536 gives "-1k". The
    // division works on the real value, so 3000000000 still gives "2929687k" although its long is
    // 0.
    const char* kbytes;
};

TEST(UtilsMbf, DoubleAndKbytes) {
    MbfDouble cases[] = {
        {{0, 0, 0, 0, 0, 0, 0x00, 0x00}, 0.0, 0, "0k"},
        {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1.0, 1, "0k"},
        {{0, 0, 0, 0, 0, 0, 0x80, 0x81}, -1.0, -1, "0k"},
        {{0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x81}, 1.0, 1, "0k"},  // the two low bytes are dropped
        {{0, 0, 0x01, 0, 0, 0, 0x00, 0x81}, 1.0 + 1.0 / (int64_t(1) << 39), 1, "0k"},
        {{0, 0, 0, 0, 0, 0x80, 0x3B, 0x8B}, 1500.0, 1500, "1k"},
        {{0, 0, 0, 0, 0, 0, 0xC0, 0x8B}, -1536.0, -1536, "-1k"},
        {{0, 0, 0, 0, 0, 0, 0x00, 0x95}, 1048576.0, 1048576, "1024k"},
        {{0, 0, 0, 0, 0x5E, 0xD0, 0x32, 0xA0}, 3000000000.0, 0, "2929687k"},
    };
    for (const MbfDouble& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mbf_double_to_real(c.b), c.value);
        EXPECT_EQ(mbf_double_to_long(c.b), c.whole);
        EXPECT_EQ(kbytes_text(c.b), c.kbytes);
    }
}

// Upper case touches the ASCII letters and leaves \x84 alone. Trimming takes control characters as
// well as blanks, here \x01 on the right and the tab on the left.
TEST(UtilsStrings, InPlaceEdits) {
    str<20> s = "\t ab\x84z9 \x01";
    upcase_str(s);
    EXPECT_EQ(s, "\t AB\x84Z9 \x01");
    trim_right(s);
    EXPECT_EQ(s, "\t AB\x84Z9");
    trim_left(s);
    EXPECT_EQ(s, "AB\x84Z9");
    str<5> blanks = "  \r ";
    trim_left(blanks);
    EXPECT_TRUE(blanks.empty());
    // Positions count from 1, which leaves 0 free to mean that the character is absent.
    EXPECT_EQ(char_pos('B', s), 2);
    EXPECT_EQ(char_pos('x', s), 0);
}

TEST(UtilsStrings, PadRight) {
    std::string seventy(70, 'x');
    // Index 61 is the last character a width of 62 keeps, so a cut that is one short would lose
    // the L.
    seventy[61] = 'L';
    EXPECT_EQ(pad_right(seventy, 62), seventy.substr(0, 62));
    EXPECT_EQ(pad_right("ABC", 5), "ABC  ");
    EXPECT_EQ(pad_right("ABC", 0), "");
    EXPECT_EQ(pad_right("ABC", -3), "");
    // The width is capped at 80: "ABC" asked to fill 200 gets 77 blanks.
    EXPECT_EQ(pad_right("ABC", 200), "ABC" + std::string(77, ' '));
    EXPECT_EQ(pad_right(std::string(100, 'y'), 90), std::string(80, 'y'));
}

// At most ten replacements are made, so two of twelve semicolons stay and "a" grows to eleven
// letters. The result is cut to 255 characters: 250 with ten doubled would be 260. An empty search
// text changes nothing.
TEST(UtilsStrings, ReplaceAll) {
    struct Case {
        std::string text, from, to, out;
    } cases[] = {
        {"A;B;C", ";", " ", "A B C"},
        {std::string(12, ';'), ";", " ", std::string(10, ' ') + ";;"},
        // The search restarts at the front, so a replacement holding the old text is found again.
        {"a", "a", "aa", std::string(11, 'a')},
        {"abc", "", "x", "abc"},
        {"abcb", "b", "", "ac"},
        {std::string(250, 'x'), "x", "yy", std::string(20, 'y') + std::string(235, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out) << c.text;
}

TEST(UtilsStrings, EnvIsOn) {
    const char* name = "UTILS_TEST_SWITCH";
    // Cleared first, so that a value from the surrounding environment cannot decide the first
    // check.
    pc::env_unset(name);
    EXPECT_FALSE(env_is_on(name));
    for (const char* v : {"ON", "on", "oN"}) {
        pc::env_set(name, v);
        EXPECT_TRUE(env_is_on(name)) << v;
    }
    // Only the exact word counts, in either case; a blank after it is enough to make it off.
    for (const char* v : {"OFF", "ON ", "1", ""}) {
        pc::env_set(name, v);
        EXPECT_FALSE(env_is_on(name)) << v;
    }
    pc::env_unset(name);
}

// A backslash is put between the parts unless the directory already ends in a slash of either
// kind, and the whole is upper-cased. An empty directory therefore gives a path in the root.
TEST(UtilsPaths, MakePathAndJoin) {
    struct Case {
        std::string dir, name, out;
    } cases[] = {
        {"C:\\PCB", "PCBOARD.SYS", "C:\\PCB\\PCBOARD.SYS"},
        {"C:\\PCB\\", "x", "C:\\PCB\\X"},
        {"", "$door.bat", "\\$DOOR.BAT"},
        {"c:\\pcb", "users", "C:\\PCB\\USERS"},
        {"/home/bbs/", "pcboard.dat", "/HOME/BBS/PCBOARD.DAT"},
        // Up to path_max characters, whole.
        {"/home/bbs/boards/main/node12", "PCBOARD.SYS",
         "/HOME/BBS/BOARDS/MAIN/NODE12\\PCBOARD.SYS"},
        {std::string(238, 'd'), "PCBOARD.DAT", std::string(238, 'D') + "\\PCBOARD.DAT"},
        {std::string(238, 'd') + "/", "PCBOARD.DAT", std::string(238, 'D') + "/PCBOARD.DAT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make_path(c.dir, c.name), c.out) << c.dir;
    // join_path3 only puts its parts together and upper-cases them; the caller has to supply the
    // separator and the dot.
    EXPECT_EQ(join_path3("c:\\", "x", ".zip"), "C:\\X.ZIP");
    EXPECT_EQ(join_path3(std::string(240, 'a'), "bbbbbb", "cccc"),
              std::string(240, 'A') + "BBBBBBCCCC");
}

// dir_part drops the separator, so a file in the root of C: gives "C:". strip_dir cuts only paths
// that start with a drive letter or a slash, which is why "DL\GAME.ZIP" and "1:\X" come back
// whole.
TEST(UtilsPaths, DirNameAndStrip) {
    struct Case {
        const char *path, *dir, *name, *stripped;
    } cases[] = {
        {"C:\\FILES\\DL\\GAME.ZIP", "C:\\FILES\\DL", "GAME", "GAME.ZIP"},
        {"GAME.ZIP", "", "GAME", "GAME.ZIP"},
        {"DL\\GAME.ZIP", "DL", "GAME", "DL\\GAME.ZIP"},
        {"\\GAME.ZIP", "", "GAME", "GAME.ZIP"},
        {"C:GAME.ZIP", "C:", "GAME", "GAME.ZIP"},
        {"C:\\GAME", "C:", "GAME", "GAME"},
        {"C:/files/game.zip", "C:/files", "game", "game.zip"},
        {"/files/game.zip", "/files", "game", "game.zip"},
        {"..\\GAME.ZIP", "..", "GAME", "..\\GAME.ZIP"},
        {"1:\\X", "1:", "X", "1:\\X"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dir_part(c.path), c.dir);
        EXPECT_EQ(name_part(c.path), c.name);
        EXPECT_EQ(strip_dir(c.path), c.stripped);
    }
}

// Only the name is upper-cased, so a lower-case pattern fails even against the same letters. "*.*"
// needs no dot in the name, but "FILE.*" does. "*." refuses a dot in fifth place and accepts one
// in eleventh.
TEST(UtilsPaths, WildcardMatch) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.ZIP", "FILE.ZIP", true},
        {"*.ZIP", "FILE.ARC", false},
        {"*.ZIP", "file.zip", true},
        {"*.zip", "FILE.ZIP", false},
        {"FILE?.*", "FILE1.TXT", true},
        {"FILE?.*", "FILE.TXT", false},
        {"*.*", "anything at all", true},
        {"*.", "README", true},
        {"*.", "READ.ME", false},
        {"*.", "LONGERNAME.X", true},
        {"GAME.ZIP", "GAME.ZIP", true},
        {"GAME.ZIP", "GAME.ZIPX", false},
        {"GAME.ZI", "GAME.ZIP", false},
        {"G*.ZIP", "GAME.ZIP", true},
        {"*A*B", "XAYB", true},
        {"*A*B", "XAYC", false},
        // A star is never tried against the end of the name.
        {"FILE.*", "FILE", false},
        {"A?", "A", false},
        // The name is cut to 12 characters first.
        {"ABCDEFGH.ZIP", "ABCDEFGH.ZIPXYZ", true},
        {"", "", true},
        // Blanks in the pattern meet the end mark without reading past the name.
        {"A   ", "A", true},
        {"A   X", "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(UtilsDays, DayNumberDifferences) {
    // Arguments run day, month, year. This fixes the count itself, while the cases below check
    // only differences, across leap years and the century rule: 1900 has no 29 February, 2000 has
    // one.
    EXPECT_EQ(day_number(1, 1, 2000), 2451545);
    struct Case {
        int d1, m1, y1, d2, m2, y2, days;
    } cases[] = {
        {31, 12, 1999, 1, 1, 2000, 1}, {28, 2, 1992, 1, 3, 1992, 2}, {28, 2, 1900, 1, 3, 1900, 1},
        {28, 2, 2000, 1, 3, 2000, 2},  {31, 1, 1993, 1, 2, 1993, 1}, {1, 1, 1992, 1, 1, 1993, 366},
        {1, 1, 1993, 1, 1, 1994, 365},
    };
    for (const Case& c : cases)
        EXPECT_EQ(day_number(c.d2, c.m2, c.y2) - day_number(c.d1, c.m1, c.y1), c.days)
            << c.d1 << "." << c.m1 << "." << c.y1;
    // A garbage date from a damaged record must not overflow.
    day_number(INT32_MAX, INT32_MAX, INT32_MAX);
    day_number(INT32_MIN, INT32_MIN, INT32_MIN);
}

TEST(UtilsDays, YymmddToDate) {
    EXPECT_EQ(yymmdd_to_date("930305"), "03-05-93");
    // Fields are taken by position and missing digits become blanks, so the text keeps its eight
    // characters.
    EXPECT_EQ(yymmdd_to_date("9303"), "03-  -93");
    EXPECT_EQ(yymmdd_to_date(""), "  -  -  ");
}

class UtilsClock : public testing::Test {
  protected:
    // Runs even after a failed check, so the next test gets the real clock back.
    void TearDown() override { pc::test_clock_off(); }
};

TEST_F(UtilsClock, DateAndTimeTexts) {
    // The last field is in hundredths of a second: 45 adds 450 to ms_now.
    pc::test_clock_set({1993, 3, 5, 14, 7, 9, 45});
    EXPECT_EQ(date_text(), "03-05-93");
    EXPECT_EQ(time_text(), "14:07");
    EXPECT_EQ(today_yymmdd(), "930305");
    EXPECT_EQ(yymmdd_to_date(today_yymmdd()), date_text());
    EXPECT_EQ(day_text(), "05");
    EXPECT_EQ(month_text(), "03");
    EXPECT_EQ(year_text(), "93");
    EXPECT_EQ(seconds_now(), 14 * 3600 + 7 * 60 + 9);
    EXPECT_EQ(ms_now(), (14 * 3600 + 7 * 60 + 9) * 1000 + 450);
    EXPECT_EQ(minutes_now(), 14 * 60 + 7);

    pc::test_clock_set({2000, 1, 2, 0, 0, 0, 0});
    EXPECT_EQ(year_text(), "00");
    EXPECT_EQ(date_text(), "01-02-00");
    EXPECT_EQ(today_yymmdd(), "000102");
}

TEST_F(UtilsClock, DelayRunsItsLength) {
    pc::test_clock_set({1993, 3, 5, 12, 0, 0, 0});
    delay_ms(1000);
    int32_t waited = ms_now() - 12 * 3600000;
    // The wait may run over, by up to 10 ms, but must never fall short.
    EXPECT_GT(waited, 1000);
    EXPECT_LE(waited, 1010);
}

TEST_F(UtilsClock, DelayEndsAtMidnight) {
    // Half a second before midnight. ms_now starts again from 0 there, so an end time beyond
    // midnight could never be reached by waiting for it; the delay has to stop when the day
    // changes.
    pc::test_clock_set({1993, 3, 5, 23, 59, 59, 50});
    delay_ms(INT32_MAX);
    pc::date_time t = pc::clock_now();
    EXPECT_EQ(t.day, 6);
    EXPECT_LT(ms_now(), 100);
}

TEST_F(UtilsClock, TimeSliceDetectsFirst) {
    pc::test_clock_set({1993, 3, 5, 12, 0, 0, 0});
    // 3 must be replaced by the first call itself, with no separate detection call before it.
    multitasker = 3;
    give_up_time_slice();
    EXPECT_EQ(multitasker, 2);
}

}  // namespace
}  // namespace mardux
