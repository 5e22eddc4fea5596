// Chat between the sysop at the console and the caller.
#pragma once

#include "state/session.h"

namespace mardux {

// F10: echoes both sides' keys to both screens (the caller's white, the
// sysop's green) until ESC at the console or the caller is gone; returns at
// once when a chat is already running.
void sysop_chat();

}  // namespace mardux
