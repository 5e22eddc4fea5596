// What a fatal error tells: "$door.err" and the caller log, the sysop's
// screen and the caller's line, then the serial channel and the debug log
// closed and the 15-second pause. The fatal path (sys/fatal) calls it through
// the hook table just before it ends the process.
#pragma once

#include <string_view>

namespace mardux {

// The report of one fatal error; the message may carry macros.
void fatal_report(std::string_view message);
// "(15 second delay) Press (Enter): "; ends early when a local key waits.
void pause_before_exit();

}  // namespace mardux
