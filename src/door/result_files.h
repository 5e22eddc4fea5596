// The door's per-session file names, derived once at start-up. INCOMPLETE:
// only the debug log's name is derived so far; the result file's and the two
// archive names ($R$, $SCRATCH$, $MAIL$) and reading $DOOR.CMD come with the
// external commands.
#pragma once

namespace mardux {

// Start-up: debug_log_name := CAPFILE as given, or "DEBUG" + (node_number on
// a multi-node board) + ".OUT".
void derive_session_names();

}  // namespace mardux
