// pcbboard make: a sample board (PCBOARD.DAT for each node, the USERS file, the node
// status file, the caller logs, the door's configuration and the chat file), made only
// where none is; with --grow, more nodes for a board that is there, whose callers, chat,
// caller logs and configuration stay as they are.
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/node_hold.h"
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
    create_file(p, text.data(), text.size());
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

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path node_dat(const fs::path& root, int node) {
    return root / ("node" + std::to_string(node)) / "PCBOARD.DAT";
}

// "USERS, QUORVIL.CHT, CALLER1 and 9 more"
std::string few_names(const std::vector<std::string>& names) {
    constexpr size_t shown = 4;
    std::string text;
    for (size_t i = 0; i < names.size() && i < shown; ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The node status file of a new board, for `nodes` rounded up to a multiple of 10, as the
// door builds the file itself.
std::vector<uint8_t> new_usernet(int nodes) {
    usernet_header_rec h;
    h.version = mardux::usernet_version;
    h.node_count = uint16_t((nodes + 9) / 10 * 10);
    h.record_size = mardux::node_record_size;
    std::vector<uint8_t> usernet(size_t(node_offset(h, uint16_t(h.node_count + 1))), 0);
    std::memcpy(usernet.data(), &h, sizeof h);
    return usernet;
}

// The node status file laid out anew for `nodes` (rounded up to tens): each of the two
// bitmaps is wider when the count needs more bytes, so the second one and the records
// move; every bit and every record byte is kept where the new layout has it, the new
// nodes' bits and records are zero.
std::vector<uint8_t> widened_usernet(const std::vector<uint8_t>& old, int nodes) {
    usernet_header_rec h;
    std::memcpy(&h, old.data(), sizeof h);
    const size_t b = bitmap_size(h.node_count);
    usernet_header_rec wide = h;
    wide.node_count = uint16_t((nodes + 9) / 10 * 10);
    const size_t wide_b = bitmap_size(wide.node_count);
    // old[from, from + n), zero where the old file is shorter
    auto part = [&](size_t from, size_t n) {
        std::vector<uint8_t> v(n, 0);
        for (size_t i = 0; i < n && from + i < old.size(); ++i)
            v[i] = old[from + i];
        return v;
    };
    std::vector<uint8_t> out(sizeof wide);
    std::memcpy(out.data(), &wide, sizeof wide);
    for (size_t map = 0; map < 2; ++map) {
        std::vector<uint8_t> bits = part(sizeof h + map * b, b);
        bits.resize(wide_b, 0);
        out.insert(out.end(), bits.begin(), bits.end());
    }
    const size_t records = sizeof h + 2 * b;
    if (old.size() > records)
        out.insert(out.end(), old.begin() + std::ptrdiff_t(records), old.end());
    out.resize(std::max(out.size(), size_t(node_offset(wide, uint16_t(wide.node_count + 1)))), 0);
    return out;
}

// Refuses when a live session holds one of the nodes: the door reads the node status
// file's layout at each look and writes its record without a lock, so the file may not
// move under it.
void refuse_while_held(const fs::path& usernet, int count) {
    int holds = mardux::open_node_holds(mardux::node_hold_file_name(usernet.string()));
    std::string busy;
    for (int k = 1; k <= count && busy.empty(); ++k) {
        mardux::node_holder who = mardux::read_node_holder(holds, uint16_t(k));
        if (who.kind == mardux::node_holder_kind::live)
            busy = "node " + std::to_string(k) + " is " + mardux::node_holder_text(who.rec);
    }
    mardux::close_node_holds(holds);
    if (!busy.empty())
        throw tool_error(exit_node_in_use,
                         busy +
                             ": the node status file cannot be laid out for more nodes while "
                             "a session runs; nothing was changed");
}

int make_board(const fs::path& root, int nodes, const std::string& sysop,
               const std::string& board) {
    std::vector<fs::path> files = {"USERS", "USERNET.XXX", "QUORVIL.CHT", "quorvil.cnf",
                                   "DLPATH.LST"};
    for (int k = 1; k <= nodes; ++k) {
        files.push_back("CALLER" + std::to_string(k));
        files.push_back(fs::path("node" + std::to_string(k)) / "PCBOARD.DAT");
    }
    std::vector<std::string> there;
    for (const fs::path& f : files)
        if (exists_at(root / f)) there.push_back(f.string());
    if (!there.empty())
        fail(root.string() + " holds a board already (" + few_names(there) +
             "): nothing was changed; --grow adds nodes to it");

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) fail("cannot create " + root.string() + ": " + ec.message());
    std::tm now = local_now();

    for (int k = 1; k <= nodes; ++k) {
        fs::path node_dir = root / ("node" + std::to_string(k));
        fs::create_directories(node_dir, ec);
        if (ec) fail("cannot create " + node_dir.string() + ": " + ec.message());
        write_pcboard_dat(node_dir / "PCBOARD.DAT", pcboard_dat_lines(root, k, sysop, board));
        check_name_length(join(node_dir, "$$LOGOFF.BAT"));  // the longest name the door joins
        create_file(root / ("CALLER" + std::to_string(k)), "", 0);
    }
    check_name_length(join(root, "USERNET.XXX"));
    if (usernet_name_from_dat(join(root, "USERNET.DAT")) != join(root, "USERNET.XXX"))
        std::cerr << "pcbboard: warning: the directory name holds \".DAT\", so the door will not "
                     "find USERNET.XXX (make the board elsewhere)\n";

    std::vector<user_record> users;
    for (const auto& u : sample_users)
        users.push_back(make_user(u, now));
    // The sysop's record bears the sysop's name, as PCBoard keeps names: in capitals.
    users[0].name.set(upper(sysop));
    create_file(root / "USERS", users.data(), users.size() * sizeof(user_record));

    std::vector<uint8_t> usernet = new_usernet(nodes);
    create_file(root / "USERNET.XXX", usernet.data(), usernet.size());

    const char cnf[] = "FOSSIL\r\n";
    create_file(root / "quorvil.cnf", cnf, sizeof cnf - 1);
    const char dl[] = "# directory, file pattern, security level, password\r\n";
    create_file(root / "DLPATH.LST", dl, sizeof dl - 1);
    create_file(root / "QUORVIL.CHT", "", 0);

    usernet_header_rec h;
    std::memcpy(&h, usernet.data(), sizeof h);
    std::cout << "board " << root.string() << ": " << nodes << " node" << (nodes == 1 ? "" : "s")
              << " (node status file for " << h.node_count << "), " << users.size() << " users\n";
    return 0;
}

// New nodes made like node 1, whose PCBOARD.DAT names the board's shared files; the node
// status file laid out for them first, since a door whose node the file does not hold
// builds the file anew, empty.
int grow_board(const fs::path& root, int nodes) {
    if (!exists_at(node_dat(root, 1)))
        fail(root.string() + " holds no board to grow (no node1/PCBOARD.DAT)");
    const node_files nf = files_of_node(root, 1);
    if (nf.dat_lines.size() < 91)
        fail(nf.dat.string() + " has fewer than 91 lines: new nodes cannot be made from it");
    int had = 0;
    for (int k = 1; k <= max_nodes; ++k)
        if (exists_at(node_dat(root, k))) had = k;
    if (nodes < had)
        fail(root.string() + " has " + std::to_string(had) +
             " nodes: a board is not shrunk (--nodes " + std::to_string(nodes) +
             "); nothing was changed");
    std::vector<int> added;
    for (int k = 1; k <= nodes; ++k)
        if (!exists_at(node_dat(root, k))) added.push_back(k);

    uint16_t usernet_count = 0;
    if (!exists_at(nf.usernet)) {
        std::vector<uint8_t> usernet = new_usernet(nodes);
        create_file(nf.usernet, usernet.data(), usernet.size());
    } else {
        std::vector<uint8_t> old = read_file(nf.usernet);
        std::fstream f = open_in_place(nf.usernet);
        usernet_header_rec h = usernet_header_for(f, nf.usernet, 1);
        usernet_count = h.node_count;
        if (h.node_count < nodes) {
            refuse_while_held(nf.usernet, std::max(int(h.node_count), had));
            std::vector<uint8_t> wide = widened_usernet(old, nodes);
            replace_file(nf.usernet, wide.data(), wide.size());
        }
    }

    // The caller log's name from line 30, with the node number on a multi-node board.
    const bool multi = nf.dat_lines.size() >= 90 && nf.dat_lines[89] == "-1";
    std::error_code ec;
    for (int k : added) {
        fs::path node_dir = root / ("node" + std::to_string(k));
        fs::create_directories(node_dir, ec);
        if (ec) fail("cannot create " + node_dir.string() + ": " + ec.message());
        std::vector<std::string> lines = nf.dat_lines;
        lines[90] = std::to_string(k);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        create_file(node_dir / "PCBOARD.DAT", text.data(), text.size());
        check_name_length(join(node_dir, "$$LOGOFF.BAT"));
        if (multi && !nf.dat_lines[29].empty()) {
            fs::path log = board_path(nf.dat_lines[29] + std::to_string(k));
            if (!exists_at(log)) create_file(log, "", 0);
        }
    }

    std::cout << "board " << root.string() << ": ";
    if (added.empty()) {
        std::cout << "has " << nodes << " nodes already; nothing was changed\n";
    } else {
        const uint16_t count = std::max<uint16_t>(usernet_count, uint16_t((nodes + 9) / 10 * 10));
        std::cout << "grown to " << nodes << " nodes (new: ";
        for (size_t i = 0; i < added.size();) {
            size_t run = i;  // added[i..run] are consecutive
            while (run + 1 < added.size() && added[run + 1] == added[run] + 1)
                ++run;
            std::cout << (i ? ", " : "") << added[i];
            if (run > i) std::cout << " to " << added[run];
            i = run + 1;
        }
        std::cout << "; node status file for " << count
                  << "); the users, the chat, the caller logs and quorvil.cnf are kept\n";
    }
    return 0;
}

}  // namespace

int cmd_make(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--nodes", "--sysop", "--board"}, {"--grow"});
    fs::path dir = one_positional(cl, "board directory");
    int nodes = int(required_number(cl, "--nodes", 1, max_nodes));
    fs::path root = fs::absolute(dir).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();  // "dir/" names the same board
    if (has_switch(cl, "--grow")) {
        if (flag(cl, "--sysop") || flag(cl, "--board"))
            usage_error("--grow keeps the board's names: --sysop and --board are for a new board");
        return grow_board(root, nodes);
    }
    std::string sysop = flag(cl, "--sysop").value_or("SYSOP");
    const size_t name_max = sizeof(user_record::name);
    if (trimmed(sysop.data(), sysop.size()).empty() || sysop.size() > name_max)
        usage_error("--sysop must be a name of 1 to " + std::to_string(name_max) +
                    " characters (the user record's name)");
    std::string board = flag(cl, "--board").value_or("Quorvil Sample Board");
    return make_board(root, nodes, sysop, board);
}

}  // namespace pcbboard
