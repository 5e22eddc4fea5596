// Test support for a remote session: a caller on COM1 through the FOSSIL
// driver, whose output also reaches the local screen.
#pragma once

#include <cstring>

#include "comm/fossil.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"

namespace mardux::testing {

// The carrier is not forced (NOCD unset), no log-off is under way and no
// flow-control word has been sent yet.
inline void fossil_caller_on_com1() {
    pc::env_unset("NOCD");
    session.use_fossil = true;
    session.local_session = false;
    board.com_port = 1;
    session.door_mode = '-';
    session.session_ended = false;
    session.logoff_state = -99;
    fossil.fossil_last_flow = -1;
    std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
}

}  // namespace mardux::testing
