// Who holds each node when no PCBoard keeps the board: a session that takes a
// node (the door started on its own, or the board tool's session around it)
// locks the node's record in a file beside the node status file and writes its
// name there. The kernel drops the lock when the process ends however it ends,
// so a record whose lock nobody holds belongs to a session that is gone. A
// board that PCBoard runs holds nothing here: a node without a record keeps the
// node status file's in-use bit as the truth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/fields.h"

namespace mardux {

// One node's record in the hold file: who took the node and since when.
struct node_hold_record {
    le_u32 pid;              // the holding process; 0 for an empty record
    fixed_text<8> date;      // MM-DD-YY, when the node was taken
    fixed_text<5> time;      // HH:MM
    fixed_text<25> caller;   // the caller's name as the node status record has it
    fixed_text<22> program;  // what took it ("quorvil", "pcbboard door", ...)
};
static_assert(sizeof(node_hold_record) == 64);
static_assert(offsetof(node_hold_record, date) == 4 && offsetof(node_hold_record, time) == 12 &&
              offsetof(node_hold_record, caller) == 17 &&
              offsetof(node_hold_record, program) == 42);

enum class node_holder_kind : uint8_t {
    none,  // no session ever took the node here: the in-use bit is the truth
    live,  // a running session holds it
    gone,  // the session that took it has ended without giving it back
};

struct node_holder {
    node_holder_kind kind = node_holder_kind::none;
    node_hold_record rec{};
};

// The hold file of a board: the node status file's name with the extension HLD.
std::string node_hold_file_name(std::string_view usernet_name);

// Takes node k for this process. Refused (false) when a live session holds it;
// `before` tells who held it (live: the holder; gone: the session taken over;
// none). On success `handle` stays open for as long as the node is held.
bool take_node_hold(std::string_view hold_file, uint16_t node, std::string_view caller,
                    std::string_view program, int& handle, node_holder& before);
// Gives the node back: the record cleared, the lock dropped with the handle.
void release_node_hold(int handle, uint16_t node);
// Who holds node k, through a handle of the hold file opened for reading
// (-1: no hold file, so nobody).
node_holder read_node_holder(int handle, uint16_t node);
// Opens the hold file for reading: -1 when there is none.
int open_node_holds(std::string_view hold_file);
void close_node_holds(int handle);

// The door's own node: held for the session from start-up to the end of the
// process (every end), unless the board tool's session around the door holds
// it already and says so in ZULNODEHOLD (the handle it passes on). A node that
// a live session holds ends the door with a fatal error; one whose session is
// gone is taken over, and the log and standard error say so.
void hold_own_node();

// "in use by JOHN DOE since 01-02-27 15:20 (quorvil, process 1234)"
std::string node_holder_text(const node_hold_record& r);
// "JOHN DOE since 01-02-27 15:20 (quorvil, process 1234)"
std::string node_holder_who(const node_hold_record& r);

}  // namespace mardux
