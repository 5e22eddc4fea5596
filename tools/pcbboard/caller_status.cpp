// pcbboard caller and status: PCBOARD.SYS and the node record of a caller as PCBoard
// writes them before it starts a door, and a node's status letter as the door writes it.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "pcbboard/board_files.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "pcbboard/session_node.h"

namespace pcbboard {

// Options, node files and the user's record are checked before anything is written, so a bad
// argument leaves PCBOARD.SYS and the node record as they were. The writes then go in order:
// PCBOARD.SYS, the node record with its in-use bit, the logon entry.
int cmd_caller(const std::vector<std::string>& args) {
    command_line cl =
        parse_args(args, {"--node", "--user", "--name", "--graphics", "--minutes", "--speed"});
    fs::path dir = one_positional(cl, "board directory");
    int node = int(required_number(cl, "--node", 1, max_nodes));
    int user = int(required_number(cl, "--user", 1, 65535));
    std::string graphics = flag(cl, "--graphics").value_or("Y");
    if (graphics != "Y" && graphics != "N" && graphics != "7")
        usage_error("--graphics must be Y, N or 7");
    // The upper limit is the largest value of the 16-bit signed minute fields in PCBOARD.SYS.
    int minutes = int(number_arg(flag(cl, "--minutes").value_or("60"), "--minutes", 1, 32767));
    std::string speed = flag(cl, "--speed").value_or("9600");
    if (speed.empty() || speed.size() > 5) usage_error("--speed must be 1 to 5 characters");

    node_files nf = files_of_node(dir, node);
    refuse_held_node(dir, node);
    std::vector<uint8_t> users = read_file(nf.users);
    // Records count from 1, so record n ends at n times the record size; a last record that is cut
    // short is refused here, before the copy.
    if (size_t(user) * sizeof(user_record) > users.size())
        fail(nf.users.string() + " has no record " + std::to_string(user));
    user_record rec;
    std::memcpy(&rec, users.data() + size_t(user - 1) * sizeof rec, sizeof rec);
    std::string name = flag(cl, "--name").value_or(std::string(rec.name.trimmed()));
    std::string city(rec.city.trimmed());
    // Tested after the fallback, since the name may be empty in the record as well as on the
    // command line.
    if (name.empty()) usage_error("--name must not be empty");

    pcboard_sys_record s =
        caller_sys_record({name, uint16_t(user), graphics[0], minutes, speed}, local_now());
    fs::path sys = dir / ("node" + std::to_string(node)) / "PCBOARD.SYS";
    std::error_code ec;
    // Replaced, as PCBoard does for each caller; the output says so.
    const bool replaced = fs::exists(sys, ec);
    write_file(sys, &s, sizeof s);

    node_record r;
    std::memset(&r, 0, sizeof r);
    r.status = 'D';
    set_zero_filled(r.caller_name, sizeof r.caller_name, name);
    set_zero_filled(r.city, sizeof r.city, city);
    write_node(nf.usernet, node, r, true);
    write_logon_entry(nf, node, name, city, local_now());

    std::cout << "node " << node << ": " << name << " (record " << user << ") running a door"
              << (replaced ? "; its PCBOARD.SYS replaced" : "") << "\n";
    return 0;
}

// Changes a node's record in place: it is read first so that, unless the letter clears it, the
// caller's name and city survive a new status.
int cmd_status(const std::vector<std::string>& args) {
    command_line cl = parse_args(args, {"--node", "--letter", "--partner"});
    fs::path dir = one_positional(cl, "board directory");
    int node = int(required_number(cl, "--node", 1, max_nodes));
    auto letter = flag(cl, "--letter");
    if (!letter) usage_error("--letter is required");
    if (letter->size() > 1) usage_error("--letter must be one character, or empty for none");
    // Kept optional so that a partner of 0 can be written, while leaving the option out keeps the
    // field as it is.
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
    // A space clears the record but is still stored as the status and keeps the node's bit set; an
    // empty letter stores 0 and clears the bit.
    if (code == 0 || code == ' ') std::memset(&r, 0, sizeof r);
    r.status = code;
    // Set after the clearing, so a partner given together with a space or an empty letter is still
    // stored.
    if (partner) r.partner_node = uint16_t(*partner);
    write_at(f, nf.usernet, at, &r, sizeof r);
    set_in_use(f, nf.usernet, h, node, code != 0);
    std::cout << "node " << node << ": status '" << char(code) << "' " << status_text(code) << "\n";
    return 0;
}

}  // namespace pcbboard
