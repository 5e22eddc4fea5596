// pcbboard show: PCBoard's files and the chat exchange file printed as text.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pcbboard/board_files.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"

namespace pcbboard {

namespace {

// Quotes a string so that blanks, empty values and control bytes can be seen in the output. Bytes
// below 32 and 127 become a backslash, x and two hex digits: a zero byte comes out as \x00, a tab
// as \x09. Bytes from 128 up pass through as they are, with no character set conversion.
std::string shown_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // The cast comes first because char may be signed: without it a byte such as 0xE9 would be
        // negative, pass the test for being below 32 and be printed as an escape.
        uint8_t u = uint8_t(c);
        if (u < 32 || u == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A fixed-width field as the door reads it: trailing blanks and zeros removed.
template <int N>
std::string text_of(const mardux::fixed_text<N>& f) {
    return shown_text(f.trimmed());
}

// A two-character flag is shown whole, without the trimming of text_of, because its blanks and
// zeros are part of what was stored. The length is given since the array has no terminating zero
// to rely on.
std::string flag_of(const char (&f)[2]) {
    return shown_text(std::string_view(f, 2));
}

// Copies the bytes into a record and prints its fields with their decimal offsets. The offsets are
// written by hand, not taken from the struct, so a change to the record's layout must be repeated
// here. Bytes that get no line leave a gap in the numbers, as between 11 and 13.
void show_sys(const std::vector<uint8_t>& data) {
    pcboard_sys_record s;
    std::memset(&s, 0, sizeof s);
    // The copy takes the smaller of the two sizes: a short file leaves the rest of the record at
    // the zeros set above, and a long one can't write past its end.
    std::memcpy(&s, data.data(), std::min(data.size(), sizeof s));
    std::printf("PCBOARD.SYS: %zu bytes%s\n", data.size(),
                data.size() < sizeof s ? " (short: the missing bytes read as zeros)" : "");
    auto line = [](int offset, const char* what, const std::string& value) {
        std::printf("%4d  %-22s %s\n", offset, what, value.c_str());
    };
    line(0, "display flag", flag_of(s.display_flag));
    line(2, "printer flag", flag_of(s.printer_flag));
    line(4, "page bell flag", flag_of(s.page_bell_flag));
    line(6, "caller alarm flag", flag_of(s.caller_alarm_flag));
    line(8, "sysop flag", shown_text(std::string_view(&s.sysop_flag, 1)));
    line(9, "error-corrected flag", flag_of(s.error_corrected_flag));
    line(11, "graphics letter", shown_text(std::string_view(&s.graphics_letter, 1)));
    line(13, "port speed", text_of(s.port_speed));
    line(18, "connect speed", text_of(s.connect_speed));
    // The two stored bytes are compared as characters, since as a number they look like a real
    // record: two blanks (0x20 0x20) read as 8224. The number is still printed, with the note
    // after it.
    bool no_user =
        std::memcmp(s.user_record.b, "  ", 2) == 0 || std::memcmp(s.user_record.b, "-1", 2) == 0;
    line(23, "user record number",
         std::to_string(s.user_record.get()) + (no_user ? " (no user)" : ""));
    line(25, "first name", text_of(s.first_name));
    line(52, "logon minute", std::to_string(s.logon_minute.get()));
    line(54, "minutes adjustment", std::to_string(s.minutes_adjust.get()));
    line(56, "logon time", text_of(s.logon_time));
    line(61, "time limit", std::to_string(s.time_limit.get()));
    line(63, "download limit", std::to_string(s.download_limit.get()));
    line(65, "conference", std::to_string(s.conference));
    line(76, "conference-add minutes", std::to_string(s.conf_add_minutes.get()));
    line(78, "credit minutes", std::to_string(s.credit_minutes.get()));
    line(80, "language extension", text_of(s.language));
    line(84, "full name", text_of(s.full_name));
    line(109, "minutes left", std::to_string(s.minutes_left.get()));
    line(142, "16-bit conference", std::to_string(s.conference16.get()));
    if (data.size() > sizeof s)
        std::printf("%4zu  %zu bytes more\n", sizeof s, data.size() - sizeof s);
}

// Prints each whole record, numbered from 1. The division drops a partial record at the end, so
// the loop never reads past the data; an empty file gives 0 records and no more.
void show_users(const std::vector<uint8_t>& data) {
    size_t n = data.size() / sizeof(user_record);
    std::printf("USERS: %zu record%s of %zu bytes\n", n, n == 1 ? "" : "s", sizeof(user_record));
    for (size_t i = 0; i < n; ++i) {
        user_record r;
        std::memcpy(&r, data.data() + i * sizeof r, sizeof r);
        std::printf("record %zu: %s from %s\n", i + 1, text_of(r.name).c_str(),
                    text_of(r.city).c_str());
        std::printf("  security %u, expired security %u, expires %s, page length %u, expert %s\n",
                    r.security_level, r.expired_security, text_of(r.expiration_date).c_str(),
                    r.page_length, shown_text(std::string_view(&r.expert_mode, 1)).c_str());
        std::printf("  last on %s %s, times on %u, minutes today %d, last scan %s\n",
                    text_of(r.date_last_on).c_str(), text_of(r.time_last_on).c_str(),
                    r.times_on.get(), r.minutes_today.get(), text_of(r.last_scan_date).c_str());
        std::printf("  conference %u (16-bit %u), uploads %u, downloads %u\n", r.last_conference,
                    r.last_conference16.get(), r.uploads.get(), r.downloads.get());
        std::printf("  phones %s %s\n", text_of(r.data_phone).c_str(),
                    text_of(r.home_phone).c_str());
        std::printf("  comments %s %s\n", text_of(r.comment1).c_str(), text_of(r.comment2).c_str());
    }
    if (data.size() % sizeof(user_record))
        std::printf("%zu bytes after the last whole record\n", data.size() % sizeof(user_record));
}

// Goes from header to in-use bitmap to node records, giving up as soon as one step can't be relied
// on: too few bytes for a header, a record size other than the one node_record is laid out for, or
// a record that runs past the end of the file.
void show_usernet(const std::vector<uint8_t>& data) {
    usernet_header_rec h;
    if (data.size() < sizeof h) {
        std::printf("node status file: %zu bytes, no header\n", data.size());
        return;
    }
    std::memcpy(&h, data.data(), sizeof h);
    uint16_t b = bitmap_size(h.node_count);
    std::printf("node status file: version %u, %u nodes, record size %u, bitmaps of %u bytes\n",
                h.version.get(), h.node_count.get(), h.record_size.get(), b);
    if (h.record_size != mardux::node_record_size) {
        std::printf("records not shown: the door rebuilds a file whose record size is not 104\n");
        return;
    }
    int empty = 0;
    // Nodes count from 1, while bits and bytes count from 0, hence the k - 1 in the bit number
    // below.
    for (uint16_t k = 1; k <= h.node_count; ++k) {
        size_t bit_at = size_t(in_use_byte(h, k));
        size_t at = size_t(node_offset(h, k));
        // Tested before any byte of the node is read. The loop ends here, so the count of empty
        // records at the bottom covers only the nodes before this one.
        if (at + sizeof(node_record) > data.size()) {
            std::printf("node %3u: missing (the file ends at %zu)\n", k, data.size());
            break;
        }
        // The lowest bit of a byte stands for the first of its eight nodes: node 1 is bit 0, node
        // 8 is bit 7, and node 10 is bit 1 of its byte, as 9 % 8 is 1.
        bool in_use = (data[bit_at] >> ((k - 1) % 8)) & 1;
        node_record r;
        std::memcpy(&r, data.data() + at, sizeof r);
        std::string name = trimmed(r.caller_name, sizeof r.caller_name);
        std::string city = trimmed(r.city, sizeof r.city);
        std::string activity = trimmed(r.activity, sizeof r.activity);
        // Only counted when the bit, status, partner and name are all clear. A record with its bit
        // off but a name left in it is still printed, so traces of an earlier session stay
        // visible.
        if (!in_use && r.status == 0 && r.partner_node == 0 && name.empty()) {
            ++empty;
            continue;
        }
        std::string letter = r.status >= 32 && r.status < 127 ? std::string(1, char(r.status))
                                                              : "\\x" + std::to_string(r.status);
        std::printf("node %3u: %s, status '%s' %s, partner %u, caller %s, city %s", k,
                    in_use ? "in use" : "not in use", letter.c_str(), status_text(r.status).c_str(),
                    r.partner_node.get(), shown_text(name).c_str(), shown_text(city).c_str());
        if (!activity.empty()) std::printf(", activity %s", shown_text(activity).c_str());
        std::printf("\n");
    }
    std::printf("%d empty node record%s\n", empty, empty == 1 ? "" : "s");
}

// Codes with a meaning of their own are matched first; what is left below 32 falls to the general
// answer, and other codes are shown as the character in quotes, so 65 gives 'A'.
std::string chat_code_text(uint8_t code) {
    switch (code) {
        case 1:
            return "entered";
        case 17:
            return "left";
        case 8:
            return "backspace";
        case 127:
            return "delete";
        case 13:
            return "enter";
        case 10:
            return "line feed (not shown)";
        case 26:
            return "Ctrl-Z (not shown)";
        case 27:
            return "ESC (not shown)";
        case 255:
            return "255 (not shown)";
        default:
            break;
    }
    if (code < 32) return "control character";
    return {'\'', char(code), '\''};
}

void show_chat(const std::vector<uint8_t>& data) {
    std::printf("QUORVIL.CHT: %zu records\n", data.size() / 2);
    // Each record is two bytes, the code and then the node. Testing at + 1 keeps an odd last byte
    // out: 5 bytes give records at 0 and 2, and the byte at 4 is reported below. It also holds for
    // an empty file, where size() - 1 would wrap round.
    for (size_t at = 0; at + 1 < data.size(); at += 2)
        std::printf("%8zu  node %3u  code %3u  %s\n", at, data[at + 1], data[at],
                    chat_code_text(data[at]).c_str());
    if (data.size() % 2)
        std::printf("%8zu  one byte of a record still being written\n", data.size() - 1);
}

// One row of the table below: the line's number in PCBOARD.DAT, counted from 1, a short name and
// what the line is for.
struct dat_line {
    int line;
    const char* name;
    const char* meaning;
};

// show_dat prints these rows in this order, so a new row is all it takes to show another line.
// Numbers left out are lines that aren't printed.
constexpr dat_line used_dat_lines[] = {
    {1, "version", "PCBoard's version line (\"1\" and \"4\" at characters 21 and 22)"},
    {2, "sysop_name", "the sysop's name ($SYSOP$)"},
    {5, "local_graphics", "LOCAL mode uses ANSI colour"},
    {29, "users_file", "PCBoard's user file"},
    {30, "caller_log", "caller log; the node number is appended on a multi-node board"},
    {33, "dl_security_file", "download-path security list"},
    {41, "usernet_file", "node status file; the door opens it with DAT turned into XXX"},
    {47, "logoff_file", "display file at a logoff by the door"},
    {52, "com_port", "serial port (its fourth character; NONE: no port)"},
    {56, "offhook_command", "modem command that takes the line off-hook"},
    {57, "cts_ignore", "send without waiting for CTS"},
    {61, "offhook_at_exit", "take the modem off-hook at close-down"},
    {71, "no_input_filter", "typed characters are not filtered"},
    {78, "exit_after_call", "PCBoard exits to DOS after the call"},
    {81, "subscription_mode", "expired users get the expired security level"},
    {82, "esc_in_input", "ESC may be typed into line input"},
    {89, "kbd_timeout", "keyboard inactivity limit, minutes"},
    {90, "multi_node", "the board runs several nodes"},
    {91, "node_number", "this node's number ($NODE$)"},
    {93, "node_check_interval", "seconds between checks for chat requests"},
    {94, "board_name", "the board's name (@BOARDNAME@)"},
    {96, "archive_ext", "extension of archive files"},
    {97, "function_key_1", "Shift-F1 text"},
    {98, "function_key_2", "Shift-F2 text"},
    {99, "function_key_3", "Shift-F3 text"},
    {100, "function_key_4", "Shift-F4 text"},
    {101, "function_key_5", "Shift-F5 text"},
    {102, "function_key_6", "Shift-F6 text"},
    {103, "function_key_7", "Shift-F7 text"},
    {104, "function_key_8", "Shift-F8 text"},
    {105, "function_key_9", "Shift-F9 text"},
    {106, "function_key_10", "Shift-F10 text"},
    {110, "colour_part_a", "second part of the default colour"},
    {111, "colour_part_b", "first part of the default colour (\"1\" stands for \"0;1\")"},
    {112, "event_active", "a scheduled event is set"},
    {113, "event_time", "event time HH:MM (@EVENT@)"},
    {114, "event_guard", "minutes before the event that count as none"},
    {116, "event_no_limit", "the event does not shorten the caller's time"},
    {119, "printer_port", "printer port for the activity log (0: none)"},
};

// Prints the listed lines, then three results worked out from them: the version check, the node
// status file's name and the caller log's name.
void show_dat(const fs::path& p) {
    std::vector<std::string> l = read_lines(p);
    std::printf("PCBOARD.DAT: %zu lines\n", l.size());
    // Turns a line number counted from 1 into an index. A line past the end gives an empty string,
    // so the checks below work on a short file too; n must be at least 1.
    auto at = [&](int n) { return size_t(n) <= l.size() ? l[size_t(n - 1)] : std::string(); };
    for (const auto& d : used_dat_lines) {
        // Keeps a blank line, shown as "", apart from a line the file doesn't have.
        std::string value = size_t(d.line) <= l.size() ? shown_text(at(d.line)) : "(past the end)";
        std::printf("%4d  %-20s %-40s %s\n", d.line, d.name, value.c_str(), d.meaning);
    }
    std::string v = at(1);
    // Characters 21 and 22 are indexes 20 and 21. The length is tested first, so a shorter line
    // fails the check without being read past its end.
    bool version_ok = v.size() >= 22 && v[20] == '1' && v[21] == '4';
    std::printf("version check: %s\n",
                version_ok ? "passes" : "fails (the door warns and goes on)");
    std::printf("node status file opened: %s\n", shown_text(usernet_name_from_dat(at(41))).c_str());
    // Only the first character counts, so both -1 and YES turn it on; a missing or blank line
    // means a single node.
    bool multi = !at(90).empty() && (at(90)[0] == '-' || at(90)[0] == 'Y');
    std::printf("caller log written: %s\n", shown_text(at(30) + (multi ? at(91) : "")).c_str());
}

// The kind of file a name suggests, or empty.
std::string guess_kind(const fs::path& p) {
    // Both parts are put in upper case, so the case of the file's name on disk doesn't matter.
    std::string name = upper(p.filename().string());
    std::string ext = upper(p.extension().string());
    // The tests run in order and the first match wins: USERS.SYS is taken as sys by its extension,
    // though its name begins with USERS.
    if (name == "PCBOARD.SYS" || ext == ".SYS") return "sys";
    if (name == "PCBOARD.DAT") return "dat";
    if (name.rfind("USERNET", 0) == 0 || ext == ".XXX") return "usernet";
    if (name.rfind("USERS", 0) == 0) return "users";
    if (ext == ".CHT") return "chat";
    return "";
}

}  // namespace

int cmd_show(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--kind"});
    fs::path file = one_positional(cl, "file");
    // A kind given by hand wins over the guess, which allows a file under any other name to be
    // shown.
    std::string kind = flag(cl, "--kind").value_or(guess_kind(file));
    if (kind.empty()) usage_error("cannot tell the kind of " + file.string() + "; give --kind");
    // Handled apart from the others because show_dat reads the file itself, as lines of text; the
    // other kinds work on its raw bytes.
    if (kind == "dat") {
        show_dat(file);
        return 0;
    }
    // Checked before the file is read. Only --kind can bring in an unknown word, as guess_kind
    // returns one of the five kinds or nothing.
    if (kind != "sys" && kind != "users" && kind != "usernet" && kind != "chat")
        usage_error("unknown kind " + kind);
    std::vector<uint8_t> data = read_file(file);
    if (kind == "sys") show_sys(data);
    if (kind == "users") show_users(data);
    if (kind == "usernet") show_usernet(data);
    if (kind == "chat") show_chat(data);
    return 0;
}

}  // namespace pcbboard
