// The chat door session: opens the node status file and the shared chat
// exchange file, runs the chat loop that sends this caller's keys to the other
// nodes and shows theirs, and on leaving withdraws this node's chat request.
#pragma once

#include "chat/chat_state.h"

namespace quorvil {

// Runs one chat; returns when the caller left or a file cannot be opened.
void run_chat();
// The loop of one chat; returns when this caller leaves.
void chat_loop(chat_session& s);

}  // namespace quorvil
