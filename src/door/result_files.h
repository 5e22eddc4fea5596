// The door's per-session file names, derived once at start-up, and the
// door command file that an external command may leave behind.
#pragma once

#include "state/session.h"

namespace mardux {

// Start-up: the three names above, then debug_log_name := CAPFILE as given,
// or "DEBUG" + (node_number on a multi-node board) + ".OUT".
void derive_session_names();
// After an external command: stacked_line := the first line of
// system_dir\$DOOR.CMD (empty when there is none); the file is deleted.
void read_door_cmd();

}  // namespace mardux
