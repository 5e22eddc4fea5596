// The invited side of a chat request between nodes: whenever the door asks
// its caller for a line, it looks (at most once per interval) whether another
// node has left its number in this node's record, and shows a notice once.
#pragma once

#include <cstdint>

namespace mardux {

extern bool chat_poll_enabled;    // false after the first notice of the session
extern int32_t last_node_check;   // seconds since midnight of the last poll

// Called by line input before it waits for an answer.
void poll_chat_request();

}  // namespace mardux
