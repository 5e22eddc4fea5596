// The board tool: plays PCBoard's part around the door. It writes a sample board (PCBOARD.DAT
// for each node, the USERS file, the node status file, the door's configuration), writes
// PCBOARD.SYS and the node record of a caller as PCBoard does before it starts a door, and
// prints PCBoard's files and the chat exchange file as text. Record layouts are the kit's;
// file access is plain C++ streams, since a tool needs none of the door's sharing and retries.
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/node_status.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "sys/str.h"

namespace fs = std::filesystem;
using mardux::node_record;
using mardux::pcboard_sys_record;
using mardux::user_record;
using mardux::usernet_header_rec;

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// The line arrays have one element more than this, so that an index is also a line number.
constexpr int dat_lines = 119;
constexpr int max_nodes = 255;  // the chat record's node byte
// The longest path the door keeps, for a joined name as for any other.
constexpr size_t door_name_max = mardux::path_max;

const char* const usage_text =
    "usage:\n"
    "  pcbboard make DIR --nodes N [--sysop NAME] [--board NAME]\n"
    "  pcbboard caller DIR --node K --user U [--name NAME] [--graphics Y|N|7] [--minutes M]\n"
    "                      [--speed TEXT]\n"
    "  pcbboard status DIR --node K --letter L [--partner P]   (L \"\": no status)\n"
    "  pcbboard show FILE [--kind sys|users|usernet|chat|dat]\n";

// Bad usage: the reason and the usage text on standard error, exit code 2.
[[noreturn]] void usage_error(const std::string& why) {
    std::cerr << "pcbboard: " << why << "\n" << usage_text;
    // This never returns, and callers depend on it: required_number, for one, uses its value
    // straight after the check. std::exit does not unwind the stack, so the handler in main is not
    // involved.
    std::exit(exit_usage);
}

// A file that cannot be read or written, or a board that does not fit: exit code 1.
[[noreturn]] void fail(const std::string& why) {
    std::cerr << "pcbboard: " << why << "\n";
    // Nothing is rolled back: files that a command wrote before the failure stay on disk.
    std::exit(exit_failure);
}

// ---- command line ----

// One sub-command's words: the positional words and the --flag values.
struct command_line {
    // The words keep the order in which they were given. Flag names are stored with their leading
    // dashes, and parse_args sees to it that a name occurs once at most.
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> flags;
};

// Splits args into positional words and the flags that `known` names (each takes a value).
command_line parse_args(const std::vector<std::string>& args,
                        std::initializer_list<std::string_view> known) {
    // One pass from left to right. {"board", "--nodes", "3"} gives the positional word "board" and
    // the pair "--nodes", "3"; flags and positional words may be mixed in any order.
    command_line cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // rfind with position 0 tests the start of the word and nothing further on. A word with a
        // single dash, such as "-1", is positional.
        if (a.rfind("--", 0) != 0) {
            cl.positional.push_back(a);
            continue;
        }
        bool ok = false;
        for (std::string_view k : known)
            ok = ok || a == k;
        if (!ok) usage_error("unknown option " + a);
        // The next word is taken as the value whatever it looks like, so an empty string or a word
        // that begins with dashes is accepted here and judged by the command.
        if (i + 1 >= args.size()) usage_error(a + " needs a value");
        for (const auto& f : cl.flags)
            if (f.first == a) usage_error(a + " given twice");
        // The increment steps over the value, so that the loop does not read it again as a word of
        // its own.
        cl.flags.emplace_back(a, args[++i]);
    }
    return cl;
}

// An absent flag gives nullopt and a flag with an empty value gives an empty string. cmd_status
// needs the difference, because an empty --letter is a valid request.
std::optional<std::string> flag(const command_line& cl, std::string_view name) {
    for (const auto& f : cl.flags)
        if (f.first == name) return f.second;
    return std::nullopt;
}

// A whole decimal number within [lo, hi], or a usage error naming the option.
long number_arg(std::string_view text, std::string_view what, long lo, long hi) {
    long v = 0;
    // from_chars takes no leading blanks and no plus sign. It stops at the first character that is
    // not part of the number, so "12x" leaves `end` before the x and fails the comparison below;
    // an empty text or an overflow is reported in `ec`.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        usage_error(std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + std::string(text) + "\"");
    return v;
}

// The callers narrow the result to int or to a 16-bit field, so lo and hi must lie within the type
// that finally holds the number.
long required_number(const command_line& cl, std::string_view name, long lo, long hi) {
    auto v = flag(cl, name);
    if (!v) usage_error(std::string(name) + " is required");
    return number_arg(*v, name, lo, hi);
}

std::string one_positional(const command_line& cl, std::string_view what) {
    if (cl.positional.size() != 1) usage_error("expected one " + std::string(what));
    return cl.positional[0];
}

// ---- files ----

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot open " + p.string());
    // An empty file gives an empty vector, not an error, so the callers check the size before they
    // use any bytes.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const void* data, size_t size) {
    // An existing file is replaced as a whole. A failed open is not tested on its own: the stream
    // then stays in its failed state, and the check after the flush reports it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Flushing before the test brings out errors that would otherwise appear when the destructor
    // closes the file, where nobody looks at them.
    if (!out.flush()) fail("cannot write " + p.string());
}

// Opens an existing file for reading and writing in place.
std::fstream open_in_place(const fs::path& p) {
    // Opening with in and out together keeps the contents and creates nothing, so a board without
    // its node status file ends in an error here.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) fail("cannot open " + p.string());
    return f;
}

void read_at(std::fstream& f, const fs::path& p, std::streamoff pos, void* data, size_t size) {
    // Each read and each write begins with its own seek. A file stream requires one between
    // reading and writing, and set_in_use does both on the same stream.
    f.seekg(pos);
    f.read(static_cast<char*>(data), std::streamsize(size));
    // A range that runs past the end of the file sets the fail state, so a short read is an error
    // and never a partly filled record.
    if (!f)
        fail("cannot read " + std::to_string(size) + " bytes at " + std::to_string(pos) + " of " +
             p.string());
}

void write_at(std::fstream& f, const fs::path& p, std::streamoff pos, const void* data,
              size_t size) {
    f.seekp(pos);
    f.write(static_cast<const char*>(data), std::streamsize(size));
    // Flushed at once, so that the bytes are handed to the system and an error is reported with
    // this write, not with a later one.
    if (!f.flush()) fail("cannot write " + p.string());
}

// The lines of a text file, without their CR LF or LF.
std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot open " + p.string());
    std::vector<std::string> lines;
    std::string line;
    // A line end at the very end of the file does not produce an extra empty line. The result
    // counts from 0, so line n of the file is element n - 1.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A path from PCBOARD.DAT as a Linux path (the door accepts both separators).
fs::path board_path(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return fs::path(text);
}

// The node status file's name from line 41, as the door derives it: the first ".DAT" (upper
// case) has its extension turned into XXX.
std::string usernet_name_from_dat(std::string line41) {
    size_t at = line41.find(".DAT");
    // For "/b/USERNET.DAT" the match is at 10, and the three characters from 11 on become XXX. A
    // text without ".DAT" comes back unchanged.
    if (at != std::string::npos) line41.replace(at + 1, 3, "XXX");
    return line41;
}

// ---- field helpers ----

std::string trimmed(const char* field, size_t size) {
    // Zeros, blanks and control characters all count as trailing fill. The cast keeps characters
    // above 127, which are negative where char is signed, from being cut as well. A zero inside
    // the text is kept.
    while (size > 0 && uint8_t(field[size - 1]) <= 32)
        --size;
    return std::string(field, size);
}

// The node record's way of storing text: zero fill, then the trimmed text cut to the field.
void set_zero_filled(char* field, size_t size, std::string_view text) {
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    // The fill comes first, so nothing of a longer earlier text remains. A text that fills the
    // field has no zero after it, so readers must go by the field size, as trimmed does.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void set_flag(char (&f)[2], bool on) {
    // Two characters are copied and the literal's closing zero is not, since the next field of the
    // record follows directly.
    std::memcpy(f, on ? "-1" : " 0", 2);
}

std::string two_digits(int v) {
    // 7 gives "07" and 123 gives "23", because the tens digit is taken modulo 10. The closing zero
    // is needed for the conversion to std::string.
    char b[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
    return b;
}

std::tm local_now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // localtime returns a pointer to shared storage that a later call may overwrite, so the value
    // is copied. If it returns null, the zero-filled structure is returned.
    if (const std::tm* p = std::localtime(&t)) tm = *p;
    return tm;
}

std::string yymmdd(const std::tm& tm) {
    // tm_year counts from 1900 and tm_mon from 0. The values 124, 0 and 9 therefore give "240109".
    return two_digits(tm.tm_year % 100) + two_digits(tm.tm_mon + 1) + two_digits(tm.tm_mday);
}

std::string hh_mm(const std::tm& tm) {
    return two_digits(tm.tm_hour) + ":" + two_digits(tm.tm_min);
}

std::string upper(std::string s) {
    // Changes ASCII letters and nothing else, so the result does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

uint16_t bitmap_size(uint16_t n) {
    return mardux::usernet_bitmap_size(n);
}

// The file is a 6-byte header, two bitmaps of equal size, then the node records. Nodes count from
// 1, so with 104-byte records node 3 starts 208 bytes after node 1. Asking for node_count + 1
// gives the length of the whole file, which cmd_make uses.
std::streamoff node_offset(const usernet_header_rec& h, uint16_t node) {
    return 6 + 2 * std::streamoff(bitmap_size(h.node_count)) +
           std::streamoff(node - 1) * h.record_size;
}

// The in-use bits are in the second of the two bitmaps, hence one bitmap size after the header.
// Eight nodes share a byte: node 10 is in byte 1 of the bitmap, at bit 1.
std::streamoff in_use_byte(const usernet_header_rec& h, uint16_t node) {
    return 6 + bitmap_size(h.node_count) + (node - 1) / 8;
}

// The status texts of the who list, as the door shows them.
std::string status_text(uint8_t letter) {
    return std::string(mardux::node_status_text(letter));
}

// ---- make ----

// A board directory joined with a name; the board's paths are all absolute.
std::string join(const fs::path& dir, std::string_view name) {
    return (dir / name).string();
}

std::array<std::string, dat_lines + 1> pcboard_dat_lines(const fs::path& root, int node,
                                                         const std::string& sysop,
                                                         const std::string& board) {
    std::array<std::string, dat_lines + 1> l;  // l[1] to l[119]; the door skips the others
    // Lines that are not set below still have to exist, or the later ones would move up; they hold
    // "0".
    l.fill(std::string(1, '0'));
    l[1] = "*** PCBoard Version 14.5 data file ***";  // "1" and "4" at characters 21 and 22
    l[2] = sysop;
    l[5] = "-1";  // local graphics
    l[29] = join(root, "USERS");
    l[30] = join(root, "CALLER");  // the door appends the node number (line 90)
    l[33] = join(root, "DLPATH.LST");
    l[41] = join(root, "USERNET.DAT");  // the door opens USERNET.XXX
    l[47] = join(root, "LOGOFF");
    l[52] = "COM1";  // port 1: with the FOSSIL driver the caller is on ZULFOSSIL1, standard I/O by
                     // default
    l[56] = "ATH1M0";
    l[57] = "0";
    l[61] = "0";
    l[71] = "0";
    l[78] = "0";
    l[81] = "0";
    l[82] = "0";
    l[89] = "10";  // keyboard time-out, minutes
    l[90] = "-1";  // multi-node
    l[91] = std::to_string(node);
    l[93] = "5";  // node check interval, seconds
    l[94] = board;
    l[96] = ".ZIP";
    for (int i = 97; i <= 106; ++i)
        l[i] = "";  // no function-key texts
    l[110] = "37";
    l[111] = "0";
    l[112] = "0";  // no event
    l[113] = "04:00";
    l[114] = "0";
    l[116] = "0";
    l[119] = "0";  // no printer
    return l;
}

void write_pcboard_dat(const fs::path& p, const std::array<std::string, dat_lines + 1>& l) {
    std::string text;
    // Starts at 1 because element 0 is a filler that keeps index and line number equal. Writing it
    // would shift the whole file by one line.
    for (int i = 1; i <= dat_lines; ++i)
        text += l[i] + "\r\n";
    write_file(p, text.data(), text.size());
}

// A sample's place in the table below, counted from 1, is its record number in USERS and the value
// for --user: CAROL NUNEZ is user 4.
struct sample_user {
    const char* name;
    const char* city;
    uint8_t security;
    uint16_t times_on;
    const char* phone;
};

// Record 1 is the sysop's (LOCAL mode uses it); the others are callers.
constexpr sample_user sample_users[] = {
    {"SYSOP", "CHICAGO, IL", 110, 412, "312-555-0100"},
    {"ALICE WARD", "DENVER, CO", 10, 37, "303-555-0142"},
    {"BOB KENDALL", "AUSTIN, TX", 10, 12, "512-555-0178"},
    {"CAROL NUNEZ", "PORTLAND, OR", 10, 85, "503-555-0119"},
    {"DAVID OKAFOR", "TOLEDO, OH", 10, 3, "419-555-0163"},
};

user_record make_user(const sample_user& u, const std::tm& now) {
    user_record r;
    // Fields that are not set below, such as the upload and download counts, must be zero and not
    // whatever was in memory, since the record goes to disk byte for byte.
    std::memset(&r, 0, sizeof r);
    r.name.set(u.name);
    r.city.set(u.city);
    std::memset(r.unused_49, ' ', sizeof r.unused_49);  // PCBoard's password field: none
    r.data_phone.set(u.phone);
    r.home_phone.set(u.phone);
    r.date_last_on.set(yymmdd(now));
    r.time_last_on.set(hh_mm(now));
    r.expert_mode = 'N';
    r.last_scan_date.set(yymmdd(now));
    r.security_level = u.security;
    r.times_on = u.times_on;
    r.page_length = 23;
    // With the levels in the table, 110 picks the sysop's text and 10 the caller's.
    r.comment1.set(u.security >= 100 ? "Sysop of the sample board" : "Sample caller");
    r.comment2.set("");
    r.minutes_today = int16_t(0);
    r.expiration_date.set("000000");  // never expires
    r.expired_security = 10;
    r.last_conference = 0;  // 0: the 16-bit field holds it
    r.last_conference16 = uint16_t(0);
    return r;
}

// Warns when the door would cut a name of this board.
void check_name_length(const std::string& name) {
    // This warns and lets the command go on, so a board with long paths is still written in full.
    if (name.size() > door_name_max)
        std::cerr << "pcbboard: warning: " << name << " has " << name.size()
                  << " characters; the door keeps paths of at most " << door_name_max
                  << " (make the board in a shorter directory)\n";
}

// Lays out the node directories with their PCBOARD.DAT first, then the files that all nodes share.
// Running it again on the same directory overwrites USERS and the node status file and empties the
// caller logs and the chat file.
int cmd_make(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--nodes", "--sysop", "--board"});
    fs::path dir = one_positional(cl, "board directory");
    int nodes = int(required_number(cl, "--nodes", 1, max_nodes));
    std::string sysop = flag(cl, "--sysop").value_or("SYSOP");
    std::string board = flag(cl, "--board").value_or("Quorvil Sample Board");

    std::error_code ec;
    // With an error code the call does not throw. A directory that already exists is no error.
    fs::create_directories(dir, ec);
    if (ec) fail("cannot create " + dir.string() + ": " + ec.message());
    // PCBOARD.DAT stores these paths, and they have to hold whatever directory a program is
    // started from, so a relative DIR is made absolute first.
    fs::path root = fs::absolute(dir).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();  // "dir/" names the same board
    std::tm now = local_now();

    for (int k = 1; k <= nodes; ++k) {
        fs::path node_dir = root / ("node" + std::to_string(k));
        fs::create_directories(node_dir, ec);
        if (ec) fail("cannot create " + node_dir.string() + ": " + ec.message());
        write_pcboard_dat(node_dir / "PCBOARD.DAT", pcboard_dat_lines(root, k, sysop, board));
        check_name_length(join(node_dir, "$$LOGOFF.BAT"));  // the longest name the door joins
        write_file(root / ("CALLER" + std::to_string(k)), "", 0);
    }
    check_name_length(join(root, "USERNET.XXX"));
    // Runs the same derivation that is used to open the file and compares it with the name written
    // below. With a directory "/x.DATA" the first match is in the directory part, and the result
    // would be "/x.XXXA/USERNET.DAT".
    if (usernet_name_from_dat(join(root, "USERNET.DAT")) != join(root, "USERNET.XXX"))
        std::cerr << "pcbboard: warning: the directory name holds \".DAT\", so the door will not "
                     "find USERNET.XXX (make the board elsewhere)\n";

    std::vector<user_record> users;
    for (const auto& u : sample_users)
        users.push_back(make_user(u, now));
    // The file is an array of records with no header, so record n starts at (n - 1) times the
    // record size.
    write_file(root / "USERS", users.data(), users.size() * sizeof(user_record));

    // The node count rounded up to a multiple of 10, as the door builds the file itself.
    usernet_header_rec h;
    h.version = mardux::usernet_version;
    // The integer division does the rounding: 1 gives 10, 10 stays 10, 11 gives 20 and the maximum
    // of 255 gives 260.
    h.node_count = uint16_t((nodes + 9) / 10 * 10);
    h.record_size = mardux::node_record_size;
    // The offset of the node after the last one is the file's length. Zero fill leaves both
    // bitmaps clear and every record empty; the header is then copied over the first bytes, so its
    // counts must be set before this line.
    std::vector<uint8_t> usernet(size_t(node_offset(h, uint16_t(h.node_count + 1))), 0);
    std::memcpy(usernet.data(), &h, sizeof h);
    write_file(root / "USERNET.XXX", usernet.data(), usernet.size());

    const char cnf[] = "FOSSIL\r\n";
    // One less than the array size, so that the literal's closing zero does not end up in the
    // file.
    write_file(root / "quorvil.cnf", cnf, sizeof cnf - 1);
    const char dl[] = "# directory, file pattern, security level, password\r\n";
    write_file(root / "DLPATH.LST", dl, sizeof dl - 1);
    write_file(root / "QUORVIL.CHT", "", 0);

    std::cout << "board " << root.string() << ": " << nodes << " node" << (nodes == 1 ? "" : "s")
              << " (node status file for " << h.node_count << "), " << users.size() << " users\n";
    return 0;
}

// ---- caller and status ----

// The shared files named by a node's PCBOARD.DAT.
struct node_files {
    // Both paths come from PCBOARD.DAT, not from the board directory, so the tool works on the
    // files that the configuration names.
    fs::path users;
    fs::path usernet;
};

node_files files_of_node(const fs::path& dir, int node) {
    fs::path dat = dir / ("node" + std::to_string(node)) / "PCBOARD.DAT";
    std::vector<std::string> l = read_lines(dat);
    if (l.size() < 41) fail(dat.string() + " has fewer than 41 lines");
    // The DAT to XXX change is made on the text as it stands in the file, and the separators are
    // converted afterwards.
    return {board_path(l[28]), board_path(usernet_name_from_dat(l[40]))};
}

// Opens the node status file and checks that it holds `node`.
usernet_header_rec usernet_header_for(std::fstream& f, const fs::path& p, int node) {
    // Call this before node_offset or in_use_byte: both compute from the header, and these checks
    // make sure that the record size matches node_record and that the node lies within the count.
    usernet_header_rec h;
    read_at(f, p, 0, &h, sizeof h);
    if (h.record_size != mardux::node_record_size)
        fail(p.string() + ": record size " + std::to_string(h.record_size) + ", not 104");
    if (node > h.node_count)
        fail(p.string() + " holds " + std::to_string(h.node_count) + " nodes, not node " +
             std::to_string(node));
    return h;
}

void set_in_use(std::fstream& f, const fs::path& p, const usernet_header_rec& h, int node,
                bool on) {
    uint8_t byte = 0;
    std::streamoff at = in_use_byte(h, uint16_t(node));
    // The byte also holds the bits of up to seven other nodes, so it is read, changed in one bit
    // and written back. For node 10 the bit is 1 and the mask 2; setting a bit that is already set
    // changes nothing.
    read_at(f, p, at, &byte, 1);
    uint8_t bit = uint8_t(1 << ((node - 1) % 8));
    byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    write_at(f, p, at, &byte, 1);
}

// All options are checked before any file is touched. The user record supplies the name and city,
// PCBOARD.SYS is written for the node, and last the node status file is brought into line with it.
int cmd_caller(const std::vector<std::string>& args) {
    command_line cl =
        parse_args(args, {"--node", "--user", "--name", "--graphics", "--minutes", "--speed"});
    fs::path dir = one_positional(cl, "board directory");
    int node = int(required_number(cl, "--node", 1, max_nodes));
    // The record number is stored in 16 bits, hence the upper limit.
    int user = int(required_number(cl, "--user", 1, 65535));
    std::string graphics = flag(cl, "--graphics").value_or("Y");
    if (graphics != "Y" && graphics != "N" && graphics != "7")
        usage_error("--graphics must be Y, N or 7");
    int minutes = int(number_arg(flag(cl, "--minutes").value_or("60"), "--minutes", 1, 32767));
    std::string speed = flag(cl, "--speed").value_or("9600");
    // The connect speed has five characters in PCBOARD.SYS, from offset 18 to 22.
    if (speed.empty() || speed.size() > 5) usage_error("--speed must be 1 to 5 characters");

    node_files nf = files_of_node(dir, node);
    std::vector<uint8_t> users = read_file(nf.users);
    // Record numbers count from 1, so the file must hold at least `user` whole records. With five
    // records, 5 passes and 6 is refused, and the copy below stays inside the buffer.
    if (size_t(user) * sizeof(user_record) > users.size())
        fail(nf.users.string() + " has no record " + std::to_string(user));
    user_record rec;
    std::memcpy(&rec, users.data() + size_t(user - 1) * sizeof rec, sizeof rec);
    // A given --name replaces the recorded one in PCBOARD.SYS and in the node record. USERS itself
    // is not changed.
    std::string name = flag(cl, "--name").value_or(std::string(rec.name.trimmed()));
    std::string city(rec.city.trimmed());
    // This also stops a record whose name field is blank when no --name was given.
    if (name.empty()) usage_error("--name must not be empty");

    std::tm now = local_now();
    pcboard_sys_record s;
    // Blanks and not zeros: fields that are not set below, the language extension among them, are
    // left as blank text.
    std::memset(&s, ' ', sizeof s);
    set_flag(s.display_flag, true);
    set_flag(s.printer_flag, false);
    set_flag(s.page_bell_flag, false);
    set_flag(s.caller_alarm_flag, true);
    s.sysop_flag = ' ';
    set_flag(s.error_corrected_flag, false);
    s.graphics_letter = graphics[0];
    s.port_speed.set("19200");
    s.connect_speed.set(speed);
    s.user_record = uint16_t(user);
    // Without a space, find returns npos and the whole name is used. "CAROL NUNEZ" gives "CAROL".
    s.first_name.set(name.substr(0, name.find(' ')));
    // Minutes since midnight: 13:05 is 785 and the highest value is 1439, well within 16 bits.
    s.logon_minute = int16_t(now.tm_hour * 60 + now.tm_min);
    s.minutes_adjust = int16_t(0);
    s.logon_time.set(hh_mm(now));
    s.time_limit = int16_t(minutes);
    s.download_limit = int16_t(32767);
    s.conference = 0;
    s.conf_add_minutes = int16_t(0);
    s.credit_minutes = int16_t(0);
    s.full_name.set(name);
    // Equal to the time limit, since the call begins now and no minutes have been used.
    s.minutes_left = int16_t(minutes);
    s.conference16 = uint16_t(0);
    fs::path sys = dir / ("node" + std::to_string(node)) / "PCBOARD.SYS";
    write_file(sys, &s, sizeof s);

    std::fstream f = open_in_place(nf.usernet);
    usernet_header_rec h = usernet_header_for(f, nf.usernet, node);
    node_record r;
    // The whole record is rebuilt, so the partner and activity of an earlier caller on this node
    // do not survive.
    std::memset(&r, 0, sizeof r);
    r.status = 'D';
    set_zero_filled(r.caller_name, sizeof r.caller_name, name);
    set_zero_filled(r.city, sizeof r.city, city);
    write_at(f, nf.usernet, node_offset(h, uint16_t(node)), &r, sizeof r);
    // The bit follows the record, so the node is not marked in use before its record holds this
    // caller.
    set_in_use(f, nf.usernet, h, node, true);

    std::cout << "node " << node << ": " << name << " (record " << user << ") running a door\n";
    return 0;
}

// Changes the status of one node in place. Unlike cmd_caller it starts from the stored record, so
// the name, city and activity stay unless the status clears them.
int cmd_status(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--node", "--letter", "--partner"});
    fs::path dir = one_positional(cl, "board directory");
    int node = int(required_number(cl, "--node", 1, max_nodes));
    auto letter = flag(cl, "--letter");
    // Leaving the option out is an error, while an empty value means no status; that is why the
    // optional itself is tested here.
    if (!letter) usage_error("--letter is required");
    if (letter->size() > 1) usage_error("--letter must be one character, or empty for none");
    // Without --partner the stored partner number is kept, unless the record is cleared below.
    // Giving 0 sets it to 0 explicitly.
    std::optional<long> partner;
    if (auto p = flag(cl, "--partner")) partner = number_arg(*p, "--partner", 0, 65535);

    node_files nf = files_of_node(dir, node);
    std::fstream f = open_in_place(nf.usernet);
    usernet_header_rec h = usernet_header_for(f, nf.usernet, node);
    node_record r;
    std::streamoff at = node_offset(h, uint16_t(node));
    read_at(f, nf.usernet, at, &r, sizeof r);
    // As the door writes a status: a space or none clears the record, none clears the bit.
    uint8_t code = letter->empty() ? 0 : uint8_t((*letter)[0]);
    // Must come before the status and partner are stored, or it would wipe them.
    if (code == 0 || code == ' ') std::memset(&r, 0, sizeof r);
    r.status = code;
    if (partner) r.partner_node = uint16_t(*partner);
    write_at(f, nf.usernet, at, &r, sizeof r);
    // A space and an empty letter differ here: both clear the record, but a space is stored as
    // status 32 with the bit set, while the empty letter stores 0 and clears the bit.
    set_in_use(f, nf.usernet, h, node, code != 0);
    std::cout << "node " << node << ": status '" << char(code) << "' " << status_text(code) << "\n";
    return 0;
}

// ---- show ----

std::string shown_text(std::string_view s) {
    // Puts the text in quotes so that leading and trailing blanks can be seen, and writes control
    // characters as hexadecimal escapes: 7 becomes \x07. Characters from 128 up, quotes and
    // backslashes pass through unchanged.
    std::string out = "\"";
    for (char c : s) {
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

std::string flag_of(const char (&f)[2]) {
    // The length is given because the field has no closing zero. The blank in " 0" is part of the
    // value and is shown.
    return shown_text(std::string_view(f, 2));
}

void show_sys(const std::vector<uint8_t>& data) {
    pcboard_sys_record s;
    std::memset(&s, 0, sizeof s);
    // Copies no more than both sides hold. The zero fill before it supplies what a short file
    // lacks, and bytes beyond the record are counted at the end of the listing.
    std::memcpy(&s, data.data(), std::min(data.size(), sizeof s));
    std::printf("PCBOARD.SYS: %zu bytes%s\n", data.size(),
                data.size() < sizeof s ? " (short: the missing bytes read as zeros)" : "");
    // The offsets passed to this helper are typed in by hand and not taken from the structure, so
    // a change of the record layout has to be repeated here.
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

void show_users(const std::vector<uint8_t>& data) {
    // Division drops an incomplete last record; its bytes are reported after the loop.
    size_t n = data.size() / sizeof(user_record);
    std::printf("USERS: %zu record%s of %zu bytes\n", n, n == 1 ? "" : "s", sizeof(user_record));
    for (size_t i = 0; i < n; ++i) {
        user_record r;
        // The bytes are copied into a real record and not reached through a cast pointer, so
        // alignment does not matter.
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

// Reports what it finds and does not stop with an error as usernet_header_for does, so a short or
// foreign file can still be looked at.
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
    // With another record size the offsets would not match node_record, and each record after the
    // first would be read from the wrong place.
    if (h.record_size != mardux::node_record_size) {
        std::printf("records not shown: the door rebuilds a file whose record size is not 104\n");
        return;
    }
    int empty = 0;
    for (uint16_t k = 1; k <= h.node_count; ++k) {
        size_t bit_at = size_t(in_use_byte(h, k));
        size_t at = size_t(node_offset(h, k));
        // Tested before any byte of this node is used. The bitmap lies in front of the records, so
        // a file that reaches the end of this record also holds the node's in-use byte. Later
        // records lie further on, so the loop ends here.
        if (at + sizeof(node_record) > data.size()) {
            std::printf("node %3u: missing (the file ends at %zu)\n", k, data.size());
            break;
        }
        // The same bit position as in set_in_use: for node 10 the byte is shifted right by 1 and
        // its lowest bit kept.
        bool in_use = (data[bit_at] >> ((k - 1) % 8)) & 1;
        node_record r;
        std::memcpy(&r, data.data() + at, sizeof r);
        std::string name = trimmed(r.caller_name, sizeof r.caller_name);
        std::string city = trimmed(r.city, sizeof r.city);
        std::string activity = trimmed(r.activity, sizeof r.activity);
        // All four must be empty for a node to be skipped and merely counted. A set bit without a
        // name, or a status without the bit, is printed, since such mismatches are worth seeing.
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

std::string chat_code_text(uint8_t code) {
    // The named codes have to be picked out first. 8, 13 and 27, for example, are below 32 and
    // would otherwise come out as plain control characters.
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
    return "'" + std::string(1, char(code)) + "'";
}

void show_chat(const std::vector<uint8_t>& data) {
    std::printf("QUORVIL.CHT: %zu records\n", data.size() / 2);
    // A record is two bytes, the character code and then the node. Adding 1 on the left avoids
    // data.size() - 1, which would wrap round for an empty file. With five bytes, the records at 0
    // and 2 are printed and the byte at 4 is left for the check below.
    for (size_t at = 0; at + 1 < data.size(); at += 2)
        std::printf("%8zu  node %3u  code %3u  %s\n", at, data[at + 1], data[at],
                    chat_code_text(data[at]).c_str());
    if (data.size() % 2)
        std::printf("%8zu  one byte of a record still being written\n", data.size() - 1);
}

// `line` counts from 1 as in the file. The table below decides which lines show_dat prints and in
// what order.
struct dat_line {
    int line;
    const char* name;
    const char* meaning;
};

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

// Prints the lines listed in the table, then what follows from them: the version check, the node
// status file name and the caller log name.
void show_dat(const fs::path& p) {
    std::vector<std::string> l = read_lines(p);
    std::printf("PCBOARD.DAT: %zu lines\n", l.size());
    // Gives an empty string for a line past the end, so the checks after the loop also work on a
    // short file.
    auto at = [&](int n) { return size_t(n) <= l.size() ? l[size_t(n - 1)] : std::string(); };
    for (const auto& d : used_dat_lines) {
        // The lambda alone cannot tell a missing line from an empty one, so the length is tested
        // again: an empty line shows as a pair of quotes.
        std::string value = size_t(d.line) <= l.size() ? shown_text(at(d.line)) : "(past the end)";
        std::printf("%4d  %-20s %-40s %s\n", d.line, d.name, value.c_str(), d.meaning);
    }
    std::string v = at(1);
    // The length is checked first, because characters 21 and 22 are at indexes 20 and 21.
    bool version_ok = v.size() >= 22 && v[20] == '1' && v[21] == '4';
    std::printf("version check: %s\n",
                version_ok ? "passes" : "fails (the door warns and goes on)");
    std::printf("node status file opened: %s\n", shown_text(usernet_name_from_dat(at(41))).c_str());
    // A leading '-' or 'Y' counts as yes, so "-1" is multi-node and "0" is not. For node 2 of a
    // board from cmd_make, the name printed below ends in CALLER2, the log file made there.
    bool multi = !at(90).empty() && (at(90)[0] == '-' || at(90)[0] == 'Y');
    std::printf("caller log written: %s\n", shown_text(at(30) + (multi ? at(91) : "")).c_str());
}

// The kind of file a name suggests, or empty.
std::string guess_kind(const fs::path& p) {
    // Name and extension are compared in upper case, so lower-case files are recognised too. The
    // tests run in order: USERS.SYS counts as sys because its extension is looked at before the
    // USERS prefix.
    std::string name = upper(p.filename().string());
    std::string ext = upper(p.extension().string());
    if (name == "PCBOARD.SYS" || ext == ".SYS") return "sys";
    if (name == "PCBOARD.DAT") return "dat";
    if (name.rfind("USERNET", 0) == 0 || ext == ".XXX") return "usernet";
    if (name.rfind("USERS", 0) == 0) return "users";
    if (ext == ".CHT") return "chat";
    return "";
}

int cmd_show(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--kind"});
    fs::path file = one_positional(cl, "file");
    // A given --kind takes precedence over the guess, so a file under an unusual name can be shown
    // as well.
    std::string kind = flag(cl, "--kind").value_or(guess_kind(file));
    if (kind.empty()) usage_error("cannot tell the kind of " + file.string() + "; give --kind");
    // Handled apart from the others because show_dat reads the file itself, line by line, while
    // the other kinds work on raw bytes.
    if (kind == "dat") {
        show_dat(file);
        return 0;
    }
    // Tested before the file is read, so a misspelt kind is reported as bad usage even when the
    // file does not exist.
    if (kind != "sys" && kind != "users" && kind != "usernet" && kind != "chat")
        usage_error("unknown kind " + kind);
    std::vector<uint8_t> data = read_file(file);
    if (kind == "sys") show_sys(data);
    if (kind == "users") show_users(data);
    if (kind == "usernet") show_usernet(data);
    if (kind == "chat") show_chat(data);
    return 0;
}

int run(const std::vector<std::string>& args) {
    // Needed before args.begin() + 1 and args[0] below, which require at least one word.
    if (args.empty()) usage_error("no command");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& cmd = args[0];
    if (cmd == "make") return cmd_make(rest);
    if (cmd == "caller") return cmd_caller(rest);
    if (cmd == "status") return cmd_status(rest);
    if (cmd == "show") return cmd_show(rest);
    if (cmd == "--help" || cmd == "help") {
        std::cout << usage_text;
        return 0;
    }
    // No return is needed after this, since usage_error ends the program.
    usage_error("unknown command " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // argv[0] is the program's name and is left out, so the first element is the command.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {  // the file system library's errors
        std::cerr << "pcbboard: " << e.what() << "\n";
        // fail and usage_error leave through std::exit, so what arrives here is an exception from
        // a library call, such as fs::absolute. It gets the same exit code as a file error.
        return exit_failure;
    }
}
