/*
 * Claims board nodes for sessions, finds free ones, and writes caller log lines. Two sources tell
 * whether a node is busy: the hold kept beside the node status file, which shows a live or
 * vanished session, and the in-use bit and status in the status file itself. lowest_free_node
 * weighs both but reserves nothing, so its answer counts only once hold_session_node has
 * succeeded. The held_node from that call goes to release_session_node at the end.
 */
#include "pcbboard/session_node.h"

#include <cstdio>
#include <fstream>

#include "door/node_hold.h"
#include "pcbboard/cli.h"

namespace pcbboard {

namespace {

constexpr size_t log_line_width = 62;  // the caller log's lines, as the door writes them

std::string hold_file_of(const node_files& nf) {
    return mardux::node_hold_file_name(nf.usernet.string());
}

// The node's caller log: line 30, with the node number on a multi-node board (line 90).
fs::path caller_log_of(const node_files& nf, int node) {
    if (nf.dat_lines.size() < 30 || nf.dat_lines[29].empty()) return {};
    std::string log = board_path(nf.dat_lines[29]).string();
    const bool multi = nf.dat_lines.size() >= 90 && nf.dat_lines[89] == "-1";
    if (multi) log += std::to_string(node);
    return log;
}

void append_log_line(const node_files& nf, int node, std::string line) {
    fs::path log = caller_log_of(nf, node);
    if (log.empty()) return;
    // Pads or cuts: a 70-character text loses its last 8, so with CR LF each entry is 64 bytes.
    line.resize(log_line_width, ' ');
    std::error_code ec;
    // Measured before the append, since this is the length a failed write is cut back to.
    const uintmax_t size = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line << "\r\n";
    // A full disk leaves no part of a line behind.
    if (!out.flush()) {
        out.close();
        fs::resize_file(log, size, ec);
    }
}

// In use as the node status file says: the in-use bit set and a status of 32 or more.
bool marked_in_use(std::fstream& f, const fs::path& p, const usernet_header_rec& h, int node) {
    uint8_t byte = 0;
    read_at(f, p, in_use_byte(h, uint16_t(node)), &byte, 1);
    // Node 10 is bit 1 of its byte: (10 - 1) % 8 = 1, mask 2.
    if (!(byte & (1 << ((node - 1) % 8)))) return false;
    node_record r;
    read_at(f, p, node_offset(h, uint16_t(node)), &r, sizeof r);
    return r.status >= 32;
}

}  // namespace

// The hold alone decides here; the in-use mark is not looked at. A refused hold throws, while one
// left by a vanished session is taken over and noted on stderr and in the caller log.
held_node hold_session_node(const fs::path& board, int node, const std::string& caller,
                            const std::string& program) {
    node_files nf = files_of_node(board, node);
    held_node h;
    h.node = node;
    mardux::node_holder before;
    if (!mardux::take_node_hold(hold_file_of(nf), uint16_t(node), caller, program, h.handle,
                                before))
        throw tool_error(exit_node_in_use, "node " + std::to_string(node) + " is " +
                                               mardux::node_holder_text(before.rec));
    if (before.kind == mardux::node_holder_kind::gone) {
        std::string who = mardux::node_holder_who(before.rec);
        std::fprintf(stderr, "pcbboard: node %d taken over from a session that is gone: %s\n", node,
                     who.c_str());
        append_log_line(nf, node, "      Node " + std::to_string(node) + " taken over: " + who);
    }
    return h;
}

// Only looks, taking no hold, so the node may still be claimed after this returns. A vanished
// session's hold passes.
void refuse_held_node(const fs::path& board, int node) {
    node_files nf = files_of_node(board, node);
    int holds = mardux::open_node_holds(hold_file_of(nf));
    mardux::node_holder who = mardux::read_node_holder(holds, uint16_t(node));
    // Closed before the throw below, so a refusal leaks no handle.
    mardux::close_node_holds(holds);
    if (who.kind == mardux::node_holder_kind::live)
        throw tool_error(exit_node_in_use, "node " + std::to_string(node) + " is " +
                                               mardux::node_holder_text(who.rec));
}

void release_session_node(held_node& h) {
    mardux::release_node_hold(h.handle, uint16_t(h.node));
    h.handle = -1;
}

int lowest_free_node(const fs::path& board) {
    node_files first = files_of_node(board, 1);
    std::fstream f = open_in_place(first.usernet);
    usernet_header_rec h = usernet_header_for(f, first.usernet, 1);
    int holds = mardux::open_node_holds(hold_file_of(first));
    int found = 0;
    for (int k = 1; k <= h.node_count && !found; ++k) {
        std::error_code ec;
        if (!fs::exists(board / ("node" + std::to_string(k)) / "PCBOARD.DAT", ec)) continue;
        mardux::node_holder who = mardux::read_node_holder(holds, uint16_t(k));
        if (who.kind == mardux::node_holder_kind::live) continue;
        // A vanished session never cleared its mark, so the mark is ignored; with no such session,
        // a marked node counts as busy.
        if (who.kind == mardux::node_holder_kind::gone || !marked_in_use(f, first.usernet, h, k))
            found = k;
    }
    mardux::close_node_holds(holds);
    if (!found)
        throw tool_error(exit_node_in_use, "every node of " + board.string() + " is in use (" +
                                               std::to_string(h.node_count) + " nodes)");
    return found;
}

std::string sysop_name(const fs::path& board) {
    node_files nf = files_of_node(board, 1);
    std::ifstream users(nf.users, std::ios::binary);
    user_record r;
    if (users.read(reinterpret_cast<char*>(&r), sizeof r)) {
        std::string name = upper(std::string(r.name.trimmed()));
        if (!name.empty()) return name;
    }
    if (nf.dat_lines.size() >= 2 && !nf.dat_lines[1].empty()) return upper(nf.dat_lines[1]);
    return "SYSOP";
}

void write_logon_entry(const node_files& files, int node, const std::string& name,
                       const std::string& city, const std::tm& now) {
    char when[32];
    // 5 March 2024, 14:07, node 2 gives "03-05-24 (14:07) (2) ", 21 characters, leaving 41 for
    // name and city before append_log_line cuts.
    std::snprintf(when, sizeof when, "%02d-%02d-%02d (%02d:%02d) (%d) ", now.tm_mon + 1,
                  now.tm_mday, now.tm_year % 100, now.tm_hour, now.tm_min, node);
    std::string line = when + name;
    if (!city.empty()) line += " (" + city + ")";
    append_log_line(files, node, line);
}

}  // namespace pcbboard
