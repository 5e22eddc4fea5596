// pcbboard make: a sample board (PCBOARD.DAT for each node, the USERS file, the node
// status file, the caller logs, the door's configuration and the chat file).
#include <array>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pcbboard/board_files.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "sys/str.h"

namespace pcbboard {

namespace {

constexpr int dat_lines = 119;
// The longest path the door keeps, for a joined name as for any other.
constexpr size_t door_name_max = mardux::path_max;

// A board directory joined with a name; the board's paths are all absolute.
std::string join(const fs::path& dir, std::string_view name) {
    return (dir / name).string();
}

std::array<std::string, dat_lines + 1> pcboard_dat_lines(const fs::path& root, int node,
                                                         const std::string& sysop,
                                                         const std::string& board) {
    // The lines with a fixed text, by number. They are set from this table, not
    // one assignment of a literal each: g++ 12 (-O3) warns of overlapping
    // copies (-Wrestrict) inside some of those inlined std::string assignments.
    static constexpr std::pair<int, std::string_view> fixed[] = {
        {1, "*** PCBoard Version 14.5 data file ***"},  // "1" and "4" at characters 21 and 22
        {5, "-1"},                                      // local graphics
        {52, "COM1"},  // port 1: with the FOSSIL driver the caller is on ZULFOSSIL1, standard
                       // I/O by default
        {56, "ATH1M0"},
        {57, "0"},
        {61, "0"},
        {71, "0"},
        {78, "0"},
        {81, "0"},
        {82, "0"},
        {89, "10"},  // keyboard time-out, minutes
        {90, "-1"},  // multi-node
        {93, "5"},   // node check interval, seconds
        {96, ".ZIP"},
        {110, "37"},
        {111, "0"},
        {112, "0"},  // no event
        {113, "04:00"},
        {114, "0"},
        {116, "0"},
        {119, "0"},  // no printer
    };
    std::array<std::string, dat_lines + 1> l;  // l[1] to l[119]; the door skips the others
    l.fill(std::string(1, '0'));
    for (const auto& [n, text] : fixed)
        l[size_t(n)] = text;
    for (int i = 97; i <= 106; ++i)
        l[i].clear();  // no function-key texts
    l[2] = sysop;
    l[29] = join(root, "USERS");
    l[30] = join(root, "CALLER");  // the door appends the node number (line 90)
    l[33] = join(root, "DLPATH.LST");
    l[41] = join(root, "USERNET.DAT");  // the door opens USERNET.XXX
    l[47] = join(root, "LOGOFF");
    l[91] = std::to_string(node);
    l[94] = board;
    return l;
}

void write_pcboard_dat(const fs::path& p, const std::array<std::string, dat_lines + 1>& l) {
    std::string text;
    for (int i = 1; i <= dat_lines; ++i)
        text += l[i] + "\r\n";
    write_file(p, text.data(), text.size());
}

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
    if (name.size() > door_name_max)
        std::cerr << "pcbboard: warning: " << name << " has " << name.size()
                  << " characters; the door keeps paths of at most " << door_name_max
                  << " (make the board in a shorter directory)\n";
}

}  // namespace

int cmd_make(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--nodes", "--sysop", "--board"});
    fs::path dir = one_positional(cl, "board directory");
    int nodes = int(required_number(cl, "--nodes", 1, max_nodes));
    std::string sysop = flag(cl, "--sysop").value_or("SYSOP");
    std::string board = flag(cl, "--board").value_or("Quorvil Sample Board");

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("cannot create " + dir.string() + ": " + ec.message());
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
    if (usernet_name_from_dat(join(root, "USERNET.DAT")) != join(root, "USERNET.XXX"))
        std::cerr << "pcbboard: warning: the directory name holds \".DAT\", so the door will not "
                     "find USERNET.XXX (make the board elsewhere)\n";

    std::vector<user_record> users;
    for (const auto& u : sample_users)
        users.push_back(make_user(u, now));
    write_file(root / "USERS", users.data(), users.size() * sizeof(user_record));

    // The node count rounded up to a multiple of 10, as the door builds the file itself.
    usernet_header_rec h;
    h.version = mardux::usernet_version;
    h.node_count = uint16_t((nodes + 9) / 10 * 10);
    h.record_size = mardux::node_record_size;
    std::vector<uint8_t> usernet(size_t(node_offset(h, uint16_t(h.node_count + 1))), 0);
    std::memcpy(usernet.data(), &h, sizeof h);
    write_file(root / "USERNET.XXX", usernet.data(), usernet.size());

    const char cnf[] = "FOSSIL\r\n";
    write_file(root / "quorvil.cnf", cnf, sizeof cnf - 1);
    const char dl[] = "# directory, file pattern, security level, password\r\n";
    write_file(root / "DLPATH.LST", dl, sizeof dl - 1);
    write_file(root / "QUORVIL.CHT", "", 0);

    std::cout << "board " << root.string() << ": " << nodes << " node" << (nodes == 1 ? "" : "s")
              << " (node status file for " << h.node_count << "), " << users.size() << " users\n";
    return 0;
}

}  // namespace pcbboard
