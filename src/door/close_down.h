// Close-down: the door hands the node back to PCBoard after a normal return,
// after a session that ended under the caller (the logoff), or in LOCAL mode.
#pragma once

#include <cstdint>

namespace mardux {

extern bool event_ran;  // the logoff moved a scheduled event into place

// The application's last call: never returns; exit code 0.
[[noreturn]] void door_close_down();
// The common final sequence: banner, logoff, PCBoard's files, channel, exit 0.
[[noreturn]] void leave_door(bool show_banner);
// The logoff after an ended session (door mode only).
void process_logoff();
// "Minutes Used: ..." shown and logged, the thanks line, the logoff log line.
void show_minutes_used(int32_t minutes);

}  // namespace mardux
