// The invited side of a chat request between nodes: whenever the door asks
// its caller for a line, it looks (at most once per interval) whether another
// node has left its number in this node's record, and shows a notice once.
#pragma once

#include <cstdint>

namespace mardux {

// The chat-request poll's state, written by this module only.
struct chat_request_state {
    bool chat_poll_enabled = true;  // false after the first notice of the session
    int32_t last_node_check = 0;    // seconds since midnight of the last poll

    void reset() { *this = chat_request_state{}; }
};

extern chat_request_state chat_requests;

// Called by line input before it waits for an answer.
void poll_chat_request();

}  // namespace mardux
