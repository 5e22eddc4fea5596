// Small helpers the whole kit shares: numbers as text in the widths PCBoard's
// files use, PCBoard's MBF floating-point fields, string edits, DOS path names
// and the wildcard match, the clock's date and time texts, and the delay that
// gives the processor away while it waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

// Numbers and text.

// Decimal, no leading blanks or zeros.
str<8> int_to_str(int16_t n);
// Decimal; a longer text is cut to its first 8 characters.
str<8> long_to_str(int32_t n);
// Decimal.
str<8> word_to_str(uint16_t n);
// Fixed-point text as Pascal's Str(value:width:decimals): blanks in front up to width.
str<20> real_to_str(double value, int width, int decimals);
// Commas between groups of three digits from the right; a leading "-" and a trailing "k" stay out.
str<128> insert_commas(std::string_view text);
// The value of the digits 0-9 in text (at most 128 of them); 0 without digits or past 32 bits.
int32_t digits_to_long(std::string_view text);
// The low 16 bits of digits_to_long, signed.
int16_t digits_to_int(std::string_view text);
// The low 16 bits of digits_to_long, unsigned.
uint16_t digits_to_word(std::string_view text);
// Four upper-case hexadecimal digits, leading zeros kept.
str<4> hex_word(uint16_t n);
// The last two decimal digits of n, leading zero kept.
str<2> two_digits(int n);
// True when a and b share a bit among their low 8 bits.
bool bit_test(uint16_t a, uint16_t b);

// PCBoard's Microsoft Binary Format fields.

// A 4-byte MBF number: bytes 0-2 mantissa (sign in the top bit of byte 2), byte 3 exponent.
double mbf_single_to_real(const uint8_t* b);
// The 4-byte value truncated toward zero; 0 outside the signed 32-bit range.
int32_t mbf_single_to_long(const uint8_t* b);
// The 4-byte value rounded to a whole number, as text.
str<10> mbf_single_to_str(const uint8_t* b);
// An 8-byte MBF number (sign in the top bit of byte 6, byte 7 exponent); bytes 0-1 are ignored.
double mbf_double_to_real(const uint8_t* b);
// The 8-byte value truncated toward zero; 0 outside the signed 32-bit range.
int32_t mbf_double_to_long(const uint8_t* b);
// An 8-byte byte count as whole kilobytes followed by "k".
str<8> kbytes_text(const uint8_t* b);

// Strings.

// Letters a-z become A-Z in place; nothing else changes.
template <int N>
void upcase_str(str<N>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = char(s[i] - 'a' + 'A');
}
// Removes trailing characters of code 32 or less in place.
template <int N>
void trim_right(str<N>& s) {
    size_t n = s.size();
    while (n > 0 && s.at(n - 1) <= 32)
        --n;
    s.cut(n);
}
// Removes leading characters of code 32 or less in place.
template <int N>
void trim_left(str<N>& s) {
    size_t i = 0;
    while (i < s.size() && s.at(i) <= 32)
        ++i;
    s.assign(s.view().substr(i));
}
// Position (from 1) of the first c in text, 0 when absent.
int char_pos(char c, std::string_view text);
// The text (cut to 80) padded with blanks or cut to exactly width (0-80) characters.
str<80> pad_right(std::string_view text, int width);
// Replaces old_text by new_text, searching from the start after each change, at most 10 times.
str<255> replace_all(std::string_view text, std::string_view old_text, std::string_view new_text);
// True when the environment variable's value is ON in any mix of cases.
bool env_is_on(std::string_view name);

// Paths and file names.

// path as a path_str. A longer one is never cut (it would name another file):
// the door ends with the fatal error "Path longer than 250 characters: " and the
// path's beginning.
path_str checked_path(std::string_view path);
// dir, a backslash unless dir already ends in one, and name; upper-cased, checked_path.
path_str make_path(std::string_view dir, std::string_view name);
// a + b + c, upper-cased, checked_path.
path_str join_path3(std::string_view a, std::string_view b, std::string_view c);
// The directory part of path without its trailing backslash ("" when there is none).
path_str dir_part(std::string_view path);
// The file name of path without directory and extension.
path_str name_part(std::string_view path);
// For a drive or absolute path, the name with extension; other texts unchanged.
path_str strip_dir(std::string_view path);
// DOS-style match of a file name against a pattern (the pattern is taken as given, the name
// upper-cased).
bool wildcard_match(std::string_view pattern, std::string_view name);

// Date and time, from the clock.

// Day of the month, two digits.
str<2> day_text();
// Month, two digits.
str<2> month_text();
// Year minus 1900, last two digits (2000 gives "00").
str<2> year_text();
// MM-DD-YY.
str<8> date_text();
// HH:MM.
str<5> time_text();
// YYMMDD, the order of PCBoard's user file.
str<6> today_yymmdd();
// A YYMMDD text as MM-DD-YY.
str<8> yymmdd_to_date(std::string_view yymmdd);
// Seconds since midnight.
int32_t seconds_now();
// Milliseconds since midnight, to the hundredth of a second.
int32_t ms_now();
// Minutes since midnight.
int16_t minutes_now();
// Julian day number of a Gregorian date; only differences are meaningful.
int32_t day_number(int32_t day, int32_t month, int32_t year);
// Waits ms milliseconds giving the time slice away; ends early when the clock passes midnight.
void delay_ms(int32_t ms);

// Multitasking.

// 0 DESQview, 1 DoubleDOS, 2 none, 3 not yet detected. Set by detect_multitasker.
extern uint8_t multitasker;
// Sets multitasker; on Linux there is neither DESQview nor DoubleDOS.
void detect_multitasker();
// Lets other work run: a short idle wait that activity on the door's inputs ends at once.
void give_up_time_slice();

}  // namespace mardux
