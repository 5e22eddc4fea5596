// The idle wait behind give_up_time_slice: one poll on the keyboard, the
// caller's stream and the watched files, for a few milliseconds at most.
// Where a watch cannot be had the wait simply times out.
#pragma once

#include <string_view>

namespace pc {

// Adds a descriptor whose readability ends a wait (the keyboard, the caller).
// A hung-up or failed descriptor also ends every wait until it is removed.
void wait_add_fd(int fd);
void wait_remove_fd(int fd);
// Watches a file for changes (inotify); a change ends a wait. Returns a watch
// id, or -1 when no watch could be had (the wait then times out instead): no
// inotify, or the file does not exist yet. A file deleted or renamed away
// wakes the wait once and is watched no longer.
int wait_watch_file(std::string_view dos_name);
void wait_unwatch(int id);
// Waits until a descriptor is readable, a watched file changed, a signal
// arrived (SIGHUP or SIGTERM included), or `max_ms` passed. Reads the file
// events, not the descriptors. Under the test clock it advances the clock by
// max_ms and returns.
void idle_wait(int max_ms);

}  // namespace pc
