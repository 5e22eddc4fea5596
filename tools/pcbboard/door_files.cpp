#include "pcbboard/door_files.h"

#include <cstring>
#include <vector>

#include "pcbboard/cli.h"

namespace pcbboard {

namespace {

constexpr size_t user_size = sizeof(user_record);
constexpr uint8_t new_caller_security = 10;
constexpr uint8_t default_page_length = 23;

// The serial port number of PCBOARD.DAT line 52 ("COM1"): its fourth character.
int port_of_line52(const std::string& line) {
    // "COM3" gives 3; a shorter line, or a fourth character outside 1 to 9, gives 0, which
    // plan_door accepts only for a local caller.
    if (line.size() < 4 || line[3] < '1' || line[3] > '9') return 0;
    return line[3] - '0';
}

user_record new_user_record(const drop_caller& c, const std::tm& now) {
    user_record r;
    // Zeroes every field that is not set below, so no stray memory reaches the USERS file.
    std::memset(&r, 0, sizeof r);
    r.name.set(c.name);
    r.city.set(c.city);
    std::memset(r.unused_49, ' ', sizeof r.unused_49);  // PCBoard's password field: none
    r.data_phone.set("");
    r.home_phone.set("");
    r.last_scan_date.set(yymmdd(now));
    r.expert_mode = 'N';
    r.security_level = new_caller_security;
    r.page_length = default_page_length;
    r.comment1.set("");
    r.comment2.set("");
    r.expiration_date.set("000000");  // never expires
    r.expired_security = new_caller_security;
    return r;
}

// The drop file's values in the record; what the file does not give stays as it was.
void bring_in_step(user_record& r, const drop_caller& c, const std::tm& now) {
    // The tests match drop_caller's "not given" values: an empty city, -1 and 0. A PCBOARD.SYS
    // caller therefore keeps the stored security level, page length and expert mode.
    if (!c.city.empty()) r.city.set(c.city);
    if (c.security >= 0) r.security_level = uint8_t(c.security);
    if (c.page_length >= 0) r.page_length = uint8_t(c.page_length);
    if (c.expert) r.expert_mode = c.expert;
    r.date_last_on.set(yymmdd(now));
    r.time_last_on.set(hh_mm(now));
}

// Only the record's name is raised to upper case here; `name` must already be, as the drop file
// readers leave it.
bool same_name(const user_record& r, const std::string& name) {
    return upper(std::string(r.name.trimmed())) == name;
}

}  // namespace

door_plan plan_door(const fs::path& board, const drop_caller& c, int node, const std::tm& now) {
    door_plan p;
    p.board = board;
    p.node = node != 0 ? node : c.node;
    if (p.node == 0) usage_error(std::string(kind_name(c.kind)) + " names no node: give --node");
    p.node_dir = board / ("node" + std::to_string(p.node));
    p.files = files_of_node(board, p.node);
    const std::vector<std::string>& dat = p.files.dat_lines;
    if (dat.size() < 91 || dat[90] != std::to_string(p.node))
        fail(p.files.dat.string() + " is not node " + std::to_string(p.node) +
             "'s (line 91 must hold its number)");
    p.fossil_port = dat.size() >= 52 ? port_of_line52(dat[51]) : 0;
    if (c.link != caller_link::local && p.fossil_port == 0)
        fail(p.files.dat.string() + " names no serial port on line 52 (COM1 to COM9)");
    if (!fs::exists(board / "quorvil.cnf")) fail("cannot find " + (board / "quorvil.cnf").string());

    // The caller's record: the one of that name, else the host's number when that record
    // is free (empty, or the next one), else a new one at the end.
    p.users_lock = std::make_unique<range_lock>(p.files.users, whole_file_lock_offset);
    std::vector<uint8_t> users = read_file(p.files.users);
    if (users.size() % user_size)
        fail(p.files.users.string() + " ends in a part record (" +
             std::to_string(users.size() % user_size) + " bytes)");
    size_t count = users.size() / user_size;
    auto record = [&](size_t k) {
        user_record r;
        std::memcpy(&r, users.data() + (k - 1) * user_size, user_size);
        return r;
    };
    // A drop file speaks for a caller the host let in: it never takes over the sysop's
    // record, nor one whose security is above the level the file gives (a host's caller
    // who happens to share a name with a stronger user gets a record of his own). The
    // sysop at the console is the one who may have record 1.
    auto may_take = [&](size_t k, const user_record& r) {
        if (c.link == caller_link::local) return true;
        if (k == 1) return false;
        return c.security < 0 || r.security_level <= c.security;
    };
    size_t found = 0;
    for (size_t k = 1; k <= count && !found; ++k) {
        user_record r = record(k);
        if (!same_name(r, c.name)) continue;
        if (may_take(k, r)) {
            found = k;
        } else if (p.not_matched.empty()) {
            p.not_matched = "record " + std::to_string(k) + " (" + c.name + ") is " +
                            (k == 1 ? std::string("the sysop's")
                                    : "of security " + std::to_string(r.security_level) +
                                          ", above the drop file's " + std::to_string(c.security)) +
                            ": the caller gets a new record";
        }
    }
    if (!found && c.user >= 2 && size_t(c.user) <= count &&
        record(size_t(c.user)).name.trimmed().empty())
        found = size_t(c.user);
    p.users_size = users.size();
    if (found) {
        p.user = record(found);
        p.user_before = p.user;
        if (p.user.name.trimmed().empty()) p.user = new_user_record(c, now);
        p.user_number = uint16_t(found);
    } else {
        if (count >= 65535) fail(p.files.users.string() + " holds 65535 records: no room");
        p.new_user = true;
        p.user_number = uint16_t(count + 1);
        p.user = new_user_record(c, now);
    }
    bring_in_step(p.user, c, now);

    if (c.kind == drop_kind::pcboard_sys) {
        // The host's own record, naming the caller's record in this board's USERS file.
        p.sys = c.sys_image;
        mardux::le_u16 number;
        number = p.user_number;
        std::memcpy(&p.sys[offsetof(pcboard_sys_record, user_record)], &number, 2);
    } else {
        pcboard_sys_record s =
            caller_sys_record({c.name, p.user_number, c.graphics, c.minutes, c.speed}, now);
        p.sys.assign(reinterpret_cast<const char*>(&s), sizeof s);
    }

    std::fstream f = open_in_place(p.files.usernet);
    usernet_header_for(f, p.files.usernet, p.node);
    std::memset(&p.node_rec, 0, sizeof p.node_rec);
    p.node_rec.status = 'D';  // in a door
    set_zero_filled(p.node_rec.caller_name, sizeof p.node_rec.caller_name, c.name);
    set_zero_filled(p.node_rec.city, sizeof p.node_rec.city, p.user.city.trimmed());
    return p;
}

void write_door_files(door_plan& p) {
    const fs::path sys = p.node_dir / "PCBOARD.SYS";
    const fs::path staged = stage_file(sys, p.sys.data(), p.sys.size());
    const std::streamoff at = std::streamoff(p.user_number - 1) * std::streamoff(user_size);
    auto put_users_back = [&] {
        std::error_code ec;
        if (p.new_user) {
            fs::resize_file(p.files.users, p.users_size, ec);
        } else {
            std::fstream users(p.files.users, std::ios::binary | std::ios::in | std::ios::out);
            users.seekp(at);
            users.write(reinterpret_cast<const char*>(&p.user_before), sizeof p.user_before);
        }
    };
    try {
        std::fstream users = open_in_place(p.files.users);
        write_at(users, p.files.users, at, &p.user, sizeof p.user);
    } catch (const tool_error&) {
        put_users_back();
        discard_staged(staged);
        throw;
    }
    std::error_code ec;
    fs::rename(staged, sys, ec);
    if (ec) {
        put_users_back();
        discard_staged(staged);
        fail("cannot write " + sys.string() + ": " + ec.message());
    }
    p.users_lock.reset();
    write_node(p.files.usernet, p.node, p.node_rec, true);
}

void free_node(const door_plan& p) {
    // An all-zero record with the last argument false, where write_door_files passes true, undoes
    // the node's door entry.
    node_record r;
    std::memset(&r, 0, sizeof r);
    write_node(p.files.usernet, p.node, r, false);
}

}  // namespace pcbboard
