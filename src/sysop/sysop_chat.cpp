// Chat between the sysop at the console and the caller, entered with F10 from
// inside a key wait; while it runs, the time limit and the inactivity
// time-out are suspended (the key wait and the time checks test the flag).
//
// INCOMPLETE: sysop_chat itself (node status 'C', the opening and closing
// log lines, ZULCHAT, the echo loop with word wrap in category '7') is not
// written yet, so the flag is never set.
#include "sysop/sysop_chat.h"

namespace mardux {

bool sysop_chat_active = false;

}  // namespace mardux
