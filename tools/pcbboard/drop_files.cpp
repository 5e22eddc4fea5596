/*
 * Parses three drop file formats into one drop_caller. read_drop_file settles the kind, by name
 * first and contents second, then either splits the text into lines for read_door32 or
 * read_door_sys, or hands the raw bytes to read_pcboard_sys. The text readers fetch fields by line
 * number through line_reader, which checks each one. The first unusable field throws `rejected`,
 * and read_drop_file turns that into the error text of the result, so callers see no exception for
 * a bad file.
 */
#include "pcbboard/drop_files.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "state/caller.h"

namespace pcbboard {

namespace {

// Thrown inside a reader for the first field that cannot be used; caught at its top.
struct rejected {
    // Holds the reason without the file kind, which read_drop_file puts in front.
    std::string why;
};

// The lines of a text file: split at LF, a CR before it dropped, the text ending at a
// Ctrl-Z (DOS end of file) when there is one, each line's outer blanks removed.
std::vector<std::string_view> text_lines(std::string_view bytes) {
    // The returned views point into `bytes`, which must outlive them. Empty lines are kept,
    // because fields are found by line number, but a final LF adds no empty line: "1\r\n0\r\n"
    // gives the two lines "1" and "0".
    size_t eof = bytes.find('\x1a');
    if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        size_t lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        lines.push_back(line);
    }
    return lines;
}

std::string shown(std::string_view text) {
    std::string out;
    // Quotes at most 40 characters and writes control characters as hex, a tab as \x09, so that a
    // damaged file cannot upset the terminal showing the message.
    for (char c : text.substr(0, 40)) {
        // Where char is signed, bytes from 128 up would be negative and pass for control
        // characters without this cast.
        uint8_t u = uint8_t(c);
        if (u < 32 || u == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", u);
            out += b;
        } else {
            out += c;
        }
    }
    return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
}

// Reads fields by line number (from 1), naming the line in every rejection.
struct line_reader {
    std::vector<std::string_view> lines;

    // Does no range check: each reader must compare lines.size() with the highest line it uses
    // before calling this or any method below.
    std::string_view at(int n) const { return lines[size_t(n - 1)]; }

    [[noreturn]] void reject(int n, const std::string& why) const {
        throw rejected{"line " + std::to_string(n) + ": " + why};
    }

    long number(int n, std::string_view what, long lo, long hi) const {
        std::string_view t = at(n);
        long v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The end pointer must reach the end of the text, so "12a" is rejected although from_chars
        // reads 12 from it. An empty line and a value too large for long fail here too.
        if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi)
            reject(n, std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not " + shown(t));
        return v;
    }

    // A number that the field's width or range caps: larger values count as the most.
    long capped(int n, std::string_view what, long lo, long cap) const {
        std::string_view t = at(n);
        // Eighteen digits always fit a 64-bit long, so the conversion below cannot overflow.
        bool digits = !t.empty() && t.size() <= 18;
        for (char c : t)
            digits = digits && c >= '0' && c <= '9';
        if (digits) {
            long v = 0;
            std::from_chars(t.data(), t.data() + t.size(), v);
            // With a cap of 32767, "99999" gives 32767 and "60" gives 60.
            if (v >= lo) return v < cap ? v : cap;
        }
        // Whatever is left, such as a sign, a letter, a value below lo or more than 18 digits, is
        // judged by number(), which words the rejection.
        return number(n, what, lo, cap);
    }

    // Text for a field of `width` characters: printable characters only, cut to the width.
    std::string text(int n, std::string_view what, size_t width) const {
        // The whole line is checked, including the part that the width cuts off. The width counts
        // bytes.
        std::string_view t = at(n);
        for (char c : t)
            if (uint8_t(c) < 32 || uint8_t(c) == 127)
                reject(n, std::string(what) + " holds a control character: " + shown(t));
        return std::string(t.substr(0, width));
    }
};

std::string upper_name(std::string s) {
    // Changes a to z only, so bytes above 127 stay as they are. Trailing blanks go because cutting
    // a name to its width can leave one at the end.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A speed figure as the connect-speed field holds it.
std::string speed_text(long baud) {
    // Keeps the result within speed_width: 0 becomes "38400", 9600 stays "9600" and 115200 would
    // become "99999".
    if (baud <= 0) return "38400";
    if (baud > 99999) return "99999";
    return std::to_string(baud);
}

drop_caller read_door32(const line_reader& r) {
    if (r.lines.size() < 11)
        throw rejected{"the file has " + std::to_string(r.lines.size()) +
                       " lines, not the 11 it needs"};
    drop_caller c;
    c.kind = drop_kind::door32;
    long comm = r.number(1, "the comm type (0 local, 1 serial, 2 telnet)", 0, 2);
    // Checked for every comm type but kept only for a socket; the upper limit is the largest
    // 32-bit int, so the cast to int loses nothing.
    long handle = r.number(2, "the comm port or socket descriptor", 0, 2147483647);
    c.link = comm == 0 ? caller_link::local : comm == 2 ? caller_link::socket : caller_link::stdio;
    if (c.link == caller_link::socket) c.socket_fd = int(handle);
    // A local caller's baud rate line is not looked at, so its contents cannot reject the file.
    c.speed = comm == 0 ? "Local" : speed_text(r.capped(3, "the baud rate", 0, 99999));
    c.user = int(r.number(5, "the user record number", 0, 65535));
    c.name = upper_name(r.text(6, "the real name", name_width));
    // The handle stands in only when the real name is empty, which keeps the rule that a caller's
    // name is never empty.
    if (c.name.empty()) c.name = upper_name(r.text(7, "the handle", name_width));
    if (c.name.empty()) r.reject(6, "neither the real name nor the handle (line 7) is given");
    c.security = int(r.number(8, "the security level", 0, 255));
    c.minutes = int(r.capped(9, "the minutes left", 0, minutes_max));
    // Emulation 0 gives 'N'; 1 to 4 all give 'Y'.
    c.graphics = r.number(10, "the emulation (0 ASCII to 4)", 0, 4) == 0 ? 'N' : 'Y';
    c.node = int(r.number(11, "the node number", 1, 255));
    return c;
}

drop_caller read_door_sys(const line_reader& r) {
    if (r.lines.size() < 31)
        throw rejected{"the file has " + std::to_string(r.lines.size()) +
                       " lines, not the 31 or 52 it needs"};
    drop_caller c;
    c.kind = drop_kind::door_sys;
    std::string_view port = r.at(1);
    // "COM1:" and "COM1" both pass. The length test leaves the colon on "COM:", which then fails
    // for want of a digit.
    if (port.size() >= 5 && port.back() == ':') port.remove_suffix(1);
    bool com = port.size() >= 4 && port.size() <= 6 && (port.substr(0, 3) == "COM");
    // When the prefix is wrong the text may be shorter than three characters, and substr(3) would
    // throw std::out_of_range; starting at 0 avoids that, and `com` stays false.
    for (char ch : port.substr(com ? 3 : 0))
        com = com && ch >= '0' && ch <= '9';
    if (!com) r.reject(1, "the comm port must be COM0: to COM999:, not " + shown(r.at(1)));
    // COM0 means no caller on a line; any other port is served through standard input and output.
    c.link = port == "COM0" ? caller_link::local : caller_link::stdio;
    c.speed =
        c.link == caller_link::local ? "Local" : speed_text(r.capped(2, "the baud rate", 0, 99999));
    c.node = int(r.number(4, "the node number", 1, 255));
    c.name = upper_name(r.text(10, "the full name", name_width));
    c.city = r.text(11, "the city", city_width);
    if (r.lines.size() >= 36 && c.name.empty())
        c.name = upper_name(r.text(36, "the alias", name_width));
    if (c.name.empty()) r.reject(10, "the full name is empty");
    c.security = int(r.number(15, "the security level", 0, 255));
    c.minutes = int(r.capped(19, "the minutes left", 0, minutes_max));
    std::string g = upper_name(std::string(r.at(20)));
    if (g == "GR")
        c.graphics = 'Y';
    else if (g == "NG")
        c.graphics = 'N';
    else if (g == "7E")
        c.graphics = '7';
    else
        r.reject(20, "graphics must be GR, NG or 7E, not " + shown(r.at(20)));
    // The range matches the single byte that holds the page length in the USERS record, as the
    // security level's does above.
    c.page_length = int(r.number(21, "the page length", 0, 255));
    std::string e = upper_name(std::string(r.at(22)));
    if (e != "Y" && e != "N") r.reject(22, "expert mode must be Y or N, not " + shown(r.at(22)));
    c.expert = e[0];
    c.user = int(r.number(26, "the user record number", 0, 65535));
    return c;
}

drop_caller read_pcboard_sys(std::string_view bytes) {
    using mardux::pcboard_sys_record;
    // Up to the minutes left: what a door needs of the record.
    constexpr size_t least = offsetof(pcboard_sys_record, minutes_left) + 2;
    if (bytes.size() < least)
        throw rejected{"the file has " + std::to_string(bytes.size()) + " bytes, not the " +
                       std::to_string(least) + " a caller needs"};
    pcboard_sys_record s;
    // A file may stop right after the minutes left; blanks make the fields beyond it read as empty
    // instead of undefined.
    std::memset(&s, ' ', sizeof s);
    std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
    drop_caller c;
    c.kind = drop_kind::pcboard_sys;
    // The image keeps the file's full length, even where it is longer or shorter than the record.
    c.sys_image = std::string(bytes);
    c.name = upper_name(std::string(s.full_name.trimmed()));
    if (c.name.empty()) throw rejected{"no caller (the full name is empty)"};
    // The text formats get this check from line_reader::text; here the name comes straight from
    // the record.
    for (char ch : c.name)
        if (uint8_t(ch) < 32 || uint8_t(ch) == 127)
            throw rejected{"the full name holds a control character"};
    // Two blanks or the characters "-1" stand for no user record. Read as a little-endian number
    // they would be 8224 and 12589, so the raw bytes are compared before get() is used.
    bool no_user =
        std::memcmp(s.user_record.b, "  ", 2) == 0 || std::memcmp(s.user_record.b, "-1", 2) == 0;
    c.user = no_user ? 0 : s.user_record.get();
    if (s.graphics_letter != 'Y' && s.graphics_letter != 'N' && s.graphics_letter != '7')
        throw rejected{"the graphics letter (offset 11) must be Y, N or 7, not " +
                       shown(std::string_view(&s.graphics_letter, 1))};
    c.graphics = s.graphics_letter;
    if (s.minutes_left.get() < 0)
        throw rejected{"the minutes left (offset 109) are " + std::to_string(s.minutes_left.get())};
    c.minutes = s.minutes_left.get();
    // A speed field beginning with 'L', as in "Local", marks the sysop at the console.
    c.link = s.connect_speed.c[0] == 'L' ? caller_link::local : caller_link::stdio;
    c.speed = std::string(s.connect_speed.trimmed());
    if (c.speed.empty()) c.speed = "38400";
    // Node, city, security level, page length and expert mode keep their "not given" defaults, so
    // plan_door needs the node from the command line.
    return c;
}

// The kind the contents suggest: a binary record, a DOOR.SYS port line, or DOOR32.SYS's
// one-digit comm type.
std::optional<drop_kind> kind_of_contents(std::string_view bytes) {
    // Tested before the split into lines, since a binary record is not text. Neither text format
    // can begin with '-', so that sign is enough even without a zero byte.
    if (bytes.find('\0') != std::string_view::npos || (bytes.size() >= 2 && bytes[0] == '-'))
        return drop_kind::pcboard_sys;
    std::vector<std::string_view> lines = text_lines(bytes);
    // An empty file, or one that starts with Ctrl-Z, has no lines, and lines[0] must not be
    // touched.
    if (lines.empty()) return std::nullopt;
    if (lines[0].substr(0, 3) == "COM") return drop_kind::door_sys;
    if (lines[0].size() == 1 && lines[0][0] >= '0' && lines[0][0] <= '2') return drop_kind::door32;
    return std::nullopt;
}

}  // namespace

std::string_view kind_name(drop_kind kind) {
    switch (kind) {
        case drop_kind::door32:
            return "DOOR32.SYS";
        case drop_kind::door_sys:
            return "DOOR.SYS";
        case drop_kind::pcboard_sys:
            return "PCBOARD.SYS";
    }
    return "";
}

std::optional<drop_kind> kind_of_name(std::string_view file_name) {
    std::string name = upper_name(std::string(file_name));
    // The whole name must match once in upper case: "door.sys" is known, "door.sys.bak" is not and
    // leaves the choice to the contents.
    for (drop_kind k : {drop_kind::door32, drop_kind::door_sys, drop_kind::pcboard_sys})
        if (name == kind_name(k)) return k;
    return std::nullopt;
}

drop_result read_drop_file(drop_kind kind, std::string_view bytes) {
    drop_result result;
    try {
        if (kind == drop_kind::pcboard_sys) {
            result.caller = read_pcboard_sys(bytes);
        } else {
            // The reader's views point into `bytes`, but the caller description copies its text
            // into strings, so the result does not depend on them.
            line_reader r{text_lines(bytes)};
            result.caller = kind == drop_kind::door32 ? read_door32(r) : read_door_sys(r);
        }
    } catch (const rejected& e) {
        result.caller.reset();
        result.error = std::string(kind_name(kind)) + ": " + e.why;
    }
    return result;
}

drop_result read_drop_file(std::string_view file_name, std::string_view bytes) {
    std::optional<drop_kind> kind = kind_of_name(file_name);
    // Contents count only for an unknown name: a file called DOOR.SYS holding DOOR32.SYS lines is
    // read as DOOR.SYS and rejected, not read as the other kind.
    if (!kind) kind = kind_of_contents(bytes);
    if (!kind)
        return {std::nullopt,
                "cannot tell the kind of drop file (DOOR32.SYS, DOOR.SYS or "
                "PCBOARD.SYS) from its name or its contents"};
    return read_drop_file(*kind, bytes);
}

}  // namespace pcbboard
