// PCBoard's node status file: a 6-byte header, two bitmaps (the second is the
// in-use map), then one 104-byte record per node. The door names callers from
// it, lists the nodes, leaves chat requests in it and writes its own record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/node_hold.h"
#include "state/node.h"
#include "sys/str.h"

namespace mardux {

// Bytes of one bitmap for n nodes: n / 8 rounded up.
uint16_t usernet_bitmap_size(uint16_t node_count);
// Offset of node k's record, from usernet_header.
int32_t node_record_offset(uint16_t node);
// A text field read: all its characters less trailing characters of code 32 or less.
std::string_view node_field_text(const char* field, size_t size);
// A text field written: zero-filled, then the trimmed text cut to the field.
void set_node_field(char* field, size_t size, std::string_view text);

// The who list's text for a status letter; empty for a letter without one.
std::string_view node_status_text(uint8_t letter);
// Writes this node's record (building the file when it does not fit).
void update_node_status(uint8_t letter, std::string_view name, std::string_view city,
                        std::string_view activity);
void set_node_status(uint8_t letter);
void set_node_activity(std::string_view text);
// Sets or clears a node's in-use bit under a one-byte lock.
void set_node_bit(int16_t handle, uint16_t node, bool on);
// The Control-W list of nodes.
void show_who_list();
// The idle-time column: time since the node's caller log was written.
str<20> node_idle_text(uint16_t node);
// The idle time of a caller log by the door's clock: minutes from the file's
// date stamp to now in whole clock minutes ("30 min"), from 240 minutes on in
// hours ("5 hours"); "*" when there is no such file.
str<20> caller_log_idle_text(std::string_view log_name);

// One node's line of the who list, in the parts the door shows each in its
// colour. The door and the board tool build it alike.
struct who_line {
    str<5> number;   // the node number, right-aligned in three columns
    bool available;  // status 'A': the node can be called into chat ('*')
    str<31> status;  // the status text and the idle time, 31 columns together
    str<26> name;    // the caller's name
    str<25> city;    // the caller's city; empty when it is not shown
};
// Whether the who list shows a node: its in-use bit is set, its status is 32 or more, and
// the session that took it (if one did, door/node_hold.h) is still there.
bool who_lists(bool in_use, const node_record& rec, node_holder_kind holder);
// The line of node k, from its record and its idle time.
who_line who_list_line(uint16_t node, const node_record& rec, const str<20>& idle);

}  // namespace mardux
