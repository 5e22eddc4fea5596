// Self-contained helpers: number texts, MBF conversions, string and path
// edits, the wildcard match and the clock texts. The clock and the idle wait
// come from the platform; nothing here touches a file or the serial line. A
// joined path too long to keep ends the door through the fatal path.
#include "sys/utils.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "sys/fatal.h"

namespace mardux {

uint8_t multitasker = 3;

namespace {

// Work buffers of wildcard_match: the pattern as given and the upper-cased
// name with its end mark.
str<13> match_pattern;
str<13> match_name;

// The end mark of a name; also what every position past the name reads as,
// so that a blank in the pattern cannot walk the name beyond its buffer.
constexpr char end_mark = ' ';

// Printed whole-number text of a value already rounded or truncated; never "-0".
std::string whole_text(double v) {
    if (v == 0) v = 0;  // turns -0 into 0
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// A truncated real as signed 32-bit, 0 when it does not fit.
int32_t to_long_or_zero(double v) {
    double t = std::trunc(v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return 0;
    return int32_t(t);
}

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Index just past the last backslash, slash or drive colon; 0 when there is none.
size_t name_start(std::string_view path) {
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
    return i;
}

char name_char(size_t n) {
    return n < match_name.size() ? match_name[n] : end_mark;
}

// Matches the pattern from p against the name from n.
bool match_from(size_t p, size_t n) {
    for (;;) {
        char nc = name_char(n);
        if (p >= match_pattern.size()) return nc == end_mark;
        char pc = match_pattern[p];
        if (pc == nc) {
            ++p;
            ++n;
        } else if (nc == end_mark) {
            return false;
        } else if (pc == '?') {
            ++p;
            ++n;
        } else if (pc == '*') {
            if (p + 1 == match_pattern.size()) return true;
            for (size_t k = n; name_char(k) != end_mark; ++k)
                if (match_from(p + 1, k)) return true;
            return false;
        } else {
            return false;
        }
    }
}

}  // namespace

str<8> int_to_str(int16_t n) {
    return long_to_str(n);
}

str<8> long_to_str(int32_t n) {
    return str<8>(std::to_string(n));
}

str<8> word_to_str(uint16_t n) {
    return long_to_str(n);
}

str<20> real_to_str(double value, int width, int decimals) {
    if (width < 0) width = 0;
    if (width > 255) width = 255;
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    char buf[400];  // the widest text: 255 blanks, or a sign, 309 digits, a point and 30 decimals
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    return str<20>(buf);
}

str<128> insert_commas(std::string_view text) {
    std::string out;
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    bool kilo = !text.empty() && text.back() == 'k';
    if (kilo) text.remove_suffix(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && (text.size() - i) % 3 == 0) out += ',';
        out += text[i];
    }
    if (kilo) out += 'k';
    return str<128>(out);
}

int32_t digits_to_long(std::string_view text) {
    int64_t v = 0;
    int count = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        if (count == 128) break;
        ++count;
        any = true;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return 0;  // more digits only make it larger
    }
    return any ? int32_t(v) : 0;
}

int16_t digits_to_int(std::string_view text) {
    return int16_t(uint16_t(uint32_t(digits_to_long(text))));
}

uint16_t digits_to_word(std::string_view text) {
    return uint16_t(uint32_t(digits_to_long(text)));
}

str<4> hex_word(uint16_t n) {
    static constexpr char hex[] = "0123456789ABCDEF";
    str<4> s;
    for (int shift = 12; shift >= 0; shift -= 4)
        s += hex[(n >> shift) & 0xF];
    return s;
}

str<2> two_digits(int n) {
    n %= 100;
    if (n < 0) n = -n;
    str<2> s;
    s += char('0' + n / 10);
    s += char('0' + n % 10);
    return s;
}

bool bit_test(uint16_t a, uint16_t b) {
    return (a & b & 0xFF) != 0;
}

double mbf_single_to_real(const uint8_t* b) {
    if (b[3] == 0) return 0;
    // The mantissa's top bit is implied and its place holds the sign.
    uint32_t mant = uint32_t(b[2] | 0x80) << 16 | uint32_t(b[1]) << 8 | b[0];
    double v = std::ldexp(double(mant), int(b[3]) - 129 - 23);
    return (b[2] & 0x80) ? -v : v;
}

int32_t mbf_single_to_long(const uint8_t* b) {
    return to_long_or_zero(mbf_single_to_real(b));
}

str<10> mbf_single_to_str(const uint8_t* b) {
    return str<10>(whole_text(std::round(mbf_single_to_real(b))));
}

double mbf_double_to_real(const uint8_t* b) {
    if (b[7] == 0) return 0;
    // Bytes 0 and 1 are dropped: the kit's real carries a 40-bit mantissa.
    uint64_t mant = uint64_t(b[6] | 0x80) << 32 | uint64_t(b[5]) << 24 | uint64_t(b[4]) << 16 |
                    uint64_t(b[3]) << 8 | b[2];
    double v = std::ldexp(double(mant), int(b[7]) - 129 - 39);
    return (b[6] & 0x80) ? -v : v;
}

int32_t mbf_double_to_long(const uint8_t* b) {
    return to_long_or_zero(mbf_double_to_real(b));
}

str<8> kbytes_text(const uint8_t* b) {
    return str<8>(whole_text(std::trunc(mbf_double_to_real(b) / 1024)) + "k");
}

int char_pos(char c, std::string_view text) {
    size_t i = text.find(c);
    return i == std::string_view::npos ? 0 : int(i) + 1;
}

str<80> pad_right(std::string_view text, int width) {
    if (width < 0) width = 0;
    if (width > 80) width = 80;
    str<80> s = text;
    s.cut(size_t(width));
    while (s.size() < size_t(width))
        s += ' ';
    return s;
}

str<255> replace_all(std::string_view text, std::string_view old_text, std::string_view new_text) {
    str<255> s = text;
    str<128> from = old_text;
    str<128> to = new_text;
    if (from.empty()) return s;  // an empty text is found nowhere
    for (int done = 0; done < 10; ++done) {
        size_t at = s.view().find(from.view());
        if (at == std::string_view::npos) break;
        std::string t(s.view().substr(0, at));
        t += to.view();
        t += s.view().substr(at + from.size());
        s = t;
    }
    return s;
}

bool env_is_on(std::string_view name) {
    str<20> var = name;
    str<20> value(pc::env_get(var.view()));
    upcase_str(value);
    return value == "ON";
}

path_str checked_path(std::string_view path) {
    if (path.size() > size_t(path_max)) {
        fatal_error("Path longer than " + std::to_string(path_max) +
                    " characters: " + std::string(path.substr(0, 60)) + "...");
    }
    return path_str(path);
}

path_str make_path(std::string_view dir, std::string_view name) {
    std::string s(dir);
    // A directory ending in "/" (a Linux path) already has its separator.
    if (s.empty() || (s.back() != '\\' && s.back() != '/')) s += '\\';
    s += name;
    path_str path = checked_path(s);
    upcase_str(path);
    return path;
}

path_str join_path3(std::string_view a, std::string_view b, std::string_view c) {
    std::string s(a);
    s += b;
    s += c;
    path_str path = checked_path(s);
    upcase_str(path);
    return path;
}

path_str dir_part(std::string_view path) {
    size_t start = name_start(path);
    if (start == 0) return path_str();
    // A drive colon stays with the drive; a backslash or slash goes.
    return path_str(path.substr(0, path[start - 1] == ':' ? start : start - 1));
}

path_str name_part(std::string_view path) {
    std::string_view name = path.substr(name_start(path));
    size_t dot = name.rfind('.');
    return path_str(dot == std::string_view::npos ? name : name.substr(0, dot));
}

path_str strip_dir(std::string_view path) {
    if (path.empty()) return path_str();
    // A forward slash counts as a backslash here too, so that a Linux absolute
    // path loses its directory as a DOS one does.
    char first = path[0] == '/' ? '\\' : path[0];
    bool looks_absolute = path.size() <= 2 || path[1] == ':' || first == '\\';
    if (!looks_absolute || uint8_t(first) < 'A') return path_str(path);
    return path_str(path.substr(name_start(path)));
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") return true;
    if (pattern == "*.") {
        int dot = char_pos('.', name);
        return dot == 0 || dot > 9;
    }
    match_pattern = pattern;
    match_name = name.substr(0, 12);
    if (match_name.empty() || match_name[match_name.size() - 1] != end_mark) match_name += end_mark;
    upcase_str(match_name);
    return match_from(0, 0);
}

str<2> day_text() {
    return two_digits(pc::clock_now().day);
}

str<2> month_text() {
    return two_digits(pc::clock_now().month);
}

str<2> year_text() {
    return two_digits(pc::clock_now().year - 1900);
}

str<8> date_text() {
    pc::date_time t = pc::clock_now();
    str<8> s = two_digits(t.month);
    s += '-';
    s += two_digits(t.day);
    s += '-';
    s += two_digits(t.year - 1900);
    return s;
}

str<5> time_text() {
    pc::date_time t = pc::clock_now();
    str<5> s = two_digits(t.hour);
    s += ':';
    s += two_digits(t.minute);
    return s;
}

str<6> today_yymmdd() {
    pc::date_time t = pc::clock_now();
    str<6> s = two_digits(t.year - 1900);
    s += two_digits(t.month);
    s += two_digits(t.day);
    return s;
}

str<8> yymmdd_to_date(std::string_view yymmdd) {
    str<8> s = "  -  -  ";
    // Characters missing from a short text leave the template's blanks.
    auto take = [&](size_t to, size_t from) {
        if (from < yymmdd.size()) s[to] = yymmdd[from];
    };
    take(0, 2);
    take(1, 3);
    take(3, 4);
    take(4, 5);
    take(6, 0);
    take(7, 1);
    return s;
}

// The times of day below skip the date, which the key wait would work out for nothing.
int32_t seconds_now() {
    return pc::ms_since_midnight() / 1000;
}

int32_t ms_now() {
    return pc::ms_since_midnight() / 10 * 10;  // in hundredths, as the PC clock tells it
}

int16_t minutes_now() {
    return int16_t(pc::ms_since_midnight() / 60000);
}

int32_t day_number(int32_t day, int32_t month, int32_t year) {
    // 64-bit arithmetic, wrapped to 32 bits at the end: a garbage date from a
    // record gives a garbage number, never an overflow.
    int64_t m = month, y = year;
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    int64_t c = y / 100;
    int64_t ya = y - 100 * c;
    int64_t n = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
    return int32_t(uint32_t(uint64_t(n)));
}

void delay_ms(int32_t ms) {
    int64_t start = ms_now();
    int64_t end = start + ms;
    for (;;) {
        give_up_time_slice();
        int64_t t = ms_now();
        if (t > end || t < start) return;
    }
}

void detect_multitasker() {
    multitasker = 2;
}

void give_up_time_slice() {
    if (multitasker == 3) detect_multitasker();
    // The caller's driver holds output until the door waits. A loop that
    // waits for that output to go (a drain) finds it gone without sleeping.
    if (pc::fossil_flush()) return;
    // Short enough that a delay ends close to its time, long enough that an
    // idle node costs nothing; any input on the door's streams ends it sooner.
    pc::idle_wait(5);
}

}  // namespace mardux
