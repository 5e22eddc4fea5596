// Chat between the sysop at the console and the caller.
#pragma once

namespace mardux {

// A sysop chat is running: the time limit and the inactivity time-out are
// suspended. Set and cleared by sysop_chat only.
extern bool sysop_chat_active;

// F10: echoes both sides' keys to both screens (the caller's white, the
// sysop's green) until ESC at the console or the caller is gone; returns at
// once when a chat is already running.
void sysop_chat();

}  // namespace mardux
