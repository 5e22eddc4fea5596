// The state of one chat: this node's number, the two shared files held open
// for the whole chat and where this node reads the chat file. The chat loop
// owns it; the chat file and chat request operations are handed it.
#pragma once

#include <cstdint>

#include "chat/chat_limits.h"
#include "sys/str.h"

namespace quorvil {

// The state of one chat, handed to the chat file and chat request operations.
struct chat_session {
    int16_t own_node = 0;         // this node's number (PCBOARD.DAT line 91)
    int16_t usernet_handle = -1;  // node status file, open read/write for the whole chat
    int16_t chat_handle = -1;     // chat exchange file, open read/write for the whole chat
    int32_t read_pos = 0;         // next record this node has not read
    int16_t last_speaker = 0;     // node whose text was shown last; 0 for none
    int watch_id = -1;            // idle-wait watch on the chat file; -1 before the chat
    // The chat file that started afresh, while this node appends to it but
    // still reads the older one (chat_handle) to its end; -1 for none.
    int16_t next_handle = -1;
    int32_t chat_size = default_chat_size;  // the size at which the chat file starts afresh
    // The directory of the chat file and the one moved aside, ending in a
    // separator; empty for the current directory (the door's, the board's root).
    mardux::path_str chat_dir;
    int32_t files_followed = 0;  // how often reading went on to a newer chat file
    typing_pace pace;            // how fast this caller's typing is taken from the line
};

}  // namespace quorvil
