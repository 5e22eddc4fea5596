// The inviting side of a chat request: Control-C in the chat asks for a node
// and, when it is available for chat, leaves this node's number in its record.
#pragma once

#include "chat/chat_state.h"

namespace quorvil {

void call_node(chat_session& s);

}  // namespace quorvil
