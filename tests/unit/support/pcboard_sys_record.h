// Test support for the caller's time: a PCBOARD.SYS record of blanks with the
// display on and nothing added to or taken from the time limit.
#pragma once

#include <cstring>

#include "state/caller.h"

namespace mardux::testing {

inline void blank_pcboard_sys() {
    std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
    std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
    caller.pcb_sys.rec.minutes_adjust = 0;
    caller.pcb_sys.rec.conf_add_minutes = 0;
    caller.pcb_sys.rec.credit_minutes = 0;
}

}  // namespace mardux::testing
