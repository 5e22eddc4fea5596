// Chat between the sysop at the console and the caller.
#pragma once

namespace mardux {

extern bool sysop_chat_active;  // a sysop chat is running

}  // namespace mardux
