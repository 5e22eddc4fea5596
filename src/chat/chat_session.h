// The chat door session: opens the node status file and the shared chat
// exchange file, runs the chat loop that sends this caller's keys to the other
// nodes and shows theirs, and on leaving withdraws this node's chat request.
#pragma once

#include <cstdint>

namespace quorvil {

// The state of one chat, handed to the chat file and chat request operations.
struct chat_session {
    int16_t own_node = 0;         // this node's number (PCBOARD.DAT line 91)
    int16_t usernet_handle = -1;  // node status file, open read/write for the whole chat
    int16_t chat_handle = -1;     // chat exchange file, open read/write for the whole chat
    int32_t read_pos = 0;         // next record this node has not read
    int16_t last_speaker = 0;     // node whose text was shown last; 0 for none
    int watch_id = -1;            // idle-wait watch on the chat file; -1 before the chat
};

// The name of the chat exchange file, in the current (shared) directory.
constexpr const char* chat_file_name = "QUORVIL.CHT";

// Runs one chat; returns when the caller left or a file cannot be opened.
void run_chat();
// The loop of one chat; returns when this caller leaves.
void chat_loop(chat_session& s);

}  // namespace quorvil
