// Test support for the caller's time: a PCBOARD.SYS record of blanks with the
// display on and nothing added to or taken from the time limit.
#pragma once

#include <cstring>

#include "state/caller.h"

namespace mardux::testing {

inline void blank_pcboard_sys() {
    std::memset(&pcb_sys.rec, ' ', sizeof pcb_sys.rec);
    std::memcpy(pcb_sys.rec.display_flag, "-1", 2);
    pcb_sys.rec.minutes_adjust = 0;
    pcb_sys.rec.conf_add_minutes = 0;
    pcb_sys.rec.credit_minutes = 0;
}

}  // namespace mardux::testing
