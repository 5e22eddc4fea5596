// PCBoard's node status file: a 6-byte header, two bitmaps (the second is the
// in-use map), then one 104-byte record per node. The door names callers from
// it, lists the nodes, leaves chat requests in it and writes its own record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace mardux
