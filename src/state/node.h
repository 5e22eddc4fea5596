// This node's view of PCBoard's node status file: the layouts of its header
// and of one node's record, the header last read and the status letter this
// node wrote last. The node status module writes both; `this_node.reset()` clears them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/fields.h"

namespace mardux {

struct usernet_header_rec {
    le_u16 version;      // 145 when the door builds the file
    le_u16 node_count;   // number of node records
    le_u16 record_size;  // 104
};
static_assert(sizeof(usernet_header_rec) == 6);
static_assert(offsetof(usernet_header_rec, node_count) == 2);
static_assert(offsetof(usernet_header_rec, record_size) == 4);

struct node_record {
    uint8_t status;  // a status letter; 0 when the node has none
    uint8_t unused_1;
    le_u16 partner_node;   // the node that asked this one into chat, or its chat partner
    char caller_name[26];  // zero-filled after the text
    char city[25];
    char activity[49];  // shown instead of the status text when not empty
};
static_assert(sizeof(node_record) == 104);
static_assert(offsetof(node_record, partner_node) == 2);
static_assert(offsetof(node_record, caller_name) == 4);
static_assert(offsetof(node_record, city) == 30);
static_assert(offsetof(node_record, activity) == 55);

constexpr uint16_t usernet_version = 145;
constexpr uint16_t node_record_size = 104;

// current_node_status before this node has written a status letter.
constexpr uint8_t no_status_yet = 255;

struct node_state {
    // The header last read, by the chat session and by every who list.
    usernet_header_rec usernet_header{};
    // The last status letter this node wrote; 255 for none yet.
    uint8_t current_node_status = no_status_yet;

    void reset() { *this = node_state{}; }
};

extern node_state this_node;

}  // namespace mardux
