// The hold file: 64-byte records, node k's at (k - 1) x 64, each locked by the
// session that holds the node. Reads ask whether the lock is held without
// taking it, so a who list never makes a starting session think its node busy.
#include "door/node_hold.h"

#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "term/activity_log.h"

namespace mardux {

namespace {

constexpr uint32_t record_size = sizeof(node_hold_record);

uint32_t record_offset(uint16_t node) {
    return uint32_t(node - 1) * record_size;
}

bool read_record(int handle, uint16_t node, node_hold_record& r) {
    std::memset(&r, 0, sizeof r);
    if (!pc::file_seek(handle, int32_t(record_offset(node)), 0).ok()) return false;
    const pc::dos_call got = pc::file_read(handle, &r, uint16_t(sizeof r));
    return got.ok() && got.value == sizeof r;
}

bool write_record(int handle, uint16_t node, const node_hold_record& r) {
    if (!pc::file_seek(handle, int32_t(record_offset(node)), 0).ok()) return false;
    const pc::dos_call put = pc::file_write(handle, &r, uint16_t(sizeof r));
    return put.ok() && put.value == sizeof r;
}

// The door's own hold, given back by the restore hook at every end of the process.
int own_hold_handle = -1;
uint16_t own_hold_node = 0;

void give_back_own_node() {
    release_node_hold(own_hold_handle, own_hold_node);
    own_hold_handle = -1;
}

node_holder holder_of(const node_hold_record& r, bool locked) {
    node_holder h;
    h.rec = r;
    if (locked)
        h.kind = node_holder_kind::live;
    else if (r.pid.get() != 0)
        h.kind = node_holder_kind::gone;
    return h;
}

}  // namespace

std::string node_hold_file_name(std::string_view usernet_name) {
    std::string name(usernet_name);
    const size_t slash = name.find_last_of("\\/:");
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    return name + ".HLD";
}

bool take_node_hold(std::string_view hold_file, uint16_t node, std::string_view caller,
                    std::string_view program, int& handle, node_holder& before) {
    handle = -1;
    before = {};
    pc::dos_call opened = pc::file_open(hold_file, 2);
    if (!opened.ok()) opened = pc::file_create(hold_file);
    // No hold file can be had (a read-only board): the session runs as under
    // PCBoard, with the in-use bit alone.
    if (!opened.ok()) return true;
    const int h = int(opened.value);
    const pc::dos_call locked = pc::file_lock(h, record_offset(node), record_size);
    if (!locked.ok() && locked.error == pc::dos_lock_violation) {
        node_hold_record r;
        read_record(h, node, r);
        before = holder_of(r, true);
        pc::file_close(h);
        return false;
    }
    node_hold_record r;
    read_record(h, node, r);
    before = holder_of(r, false);
    std::memset(&r, 0, sizeof r);
    r.pid = pc::process_id();
    r.date.set(date_text().view());
    r.time.set(time_text().view());
    r.caller.set(caller);
    r.program.set(program);
    write_record(h, node, r);
    handle = h;
    return true;
}

void release_node_hold(int handle, uint16_t node) {
    if (handle < 0) return;
    node_hold_record r;
    std::memset(&r, 0, sizeof r);
    write_record(handle, node, r);
    pc::file_close(handle);
}

int open_node_holds(std::string_view hold_file) {
    const pc::dos_call opened = pc::file_open(hold_file, 0);
    return opened.ok() ? int(opened.value) : -1;
}

void close_node_holds(int handle) {
    if (handle >= 0) pc::file_close(handle);
}

node_holder read_node_holder(int handle, uint16_t node) {
    if (handle < 0 || node == 0) return {};
    node_hold_record r;
    if (!read_record(handle, node, r)) return {};
    return holder_of(r, pc::file_lock_held(handle, record_offset(node), record_size));
}

void hold_own_node() {
    if (!board.multi_node || own_hold_handle >= 0) return;
    const uint16_t node = uint16_t(digits_to_int(heap_view(board.node_number)));
    if (node < 1 || node > 255) return;
    const std::string passed = pc::env_get("ZULNODEHOLD");
    if (!passed.empty()) {
        // The handle stays with this process (the lock lives while either
        // holds it) and goes to no command the door runs.
        pc::file_inherit(int(digits_to_int(passed)), false);
        return;
    }
    node_holder before;
    int handle = -1;
    const std::string file = node_hold_file_name(heap_view(board.usernet_file));
    if (!take_node_hold(file, node, session.user_full_name.view(), "quorvil", handle, before))
        fatal_error("Node " + std::to_string(node) + " is " + node_holder_text(before.rec));
    own_hold_handle = handle;
    own_hold_node = node;
    pc::at_restore(give_back_own_node);
    if (before.kind == node_holder_kind::gone) {
        const std::string line = "Node " + std::to_string(node) +
                                 " taken over from a session gone: " + node_holder_who(before.rec);
        pc::write_stderr("quorvil: " + line + "\n");
        log_line(line.substr(0, 62));
    }
}

std::string node_holder_text(const node_hold_record& r) {
    return "in use by " + node_holder_who(r);
}

std::string node_holder_who(const node_hold_record& r) {
    std::string t;
    t += r.caller.trimmed().empty() ? std::string_view("nobody named") : r.caller.trimmed();
    t += " since ";
    t += r.date.trimmed();
    t += ' ';
    t += r.time.trimmed();
    t += " (";
    t += r.program.trimmed();
    t += ", process " + std::to_string(r.pid.get()) + ")";
    return t;
}

}  // namespace mardux
