// The idle wait: one poll on the keyboard, the caller's stream, the watched
// files and the hang-up, until one of them has something or a time the caller
// gives. give_up_time_slice waits a few milliseconds; the chat sleeps until
// its next piece of housekeeping. What no descriptor can announce (a watch
// that misses other writers, modem lines, a half-received key sequence)
// shortens the wait instead. Output the terminal has not drawn yet is drawn
// before the wait sleeps.
#pragma once

#include <string_view>

namespace pc {

// Adds a descriptor whose readability ends a wait (the keyboard, the caller).
// A hung-up or failed descriptor also ends every wait until it is removed.
void wait_add_fd(int fd);
void wait_remove_fd(int fd);
// How often a watch that cannot see every change ends the waits, so that its
// file is read again: one without inotify (no instance or no watch left), on
// a network file system (NFS, SMB/CIFS, FUSE and the like, where writes from
// other machines raise no event), or whose file is missing or went away.
constexpr int blind_watch_ms = 100;
// How often the waits end while a serial line's modem lines are read: a
// change of DCD or CTS raises no event.
constexpr int modem_lines_ms = 100;

// Watches a file for changes; a change ends a wait, at once where inotify
// sees it and otherwise within blind_watch_ms (a file that is not there yet
// is watched blind too). Returns the watch id. The watch is on the file, not
// its name: a file renamed away wakes the wait once and is still watched
// where it went; one deleted wakes it once and is watched blind from then on.
int wait_watch_file(std::string_view dos_name);
void wait_unwatch(int id);
// The watch sees every change at once (inotify on a local file system).
bool wait_watch_sees_all(int id);
// Whether the watched file may have changed since the last call for this id:
// always for a blind watch or an unknown id; otherwise once a wait (or
// wait_read_file_events) read an event of it, and on the first call. An
// event that comes after the events were read ends the next wait, so a
// caller that reads the file to its end after a true here misses nothing.
bool wait_watch_changed(int id);
// Reads the file events that are there now, as a wait does.
void wait_read_file_events();
// The same, with the events of watch `id` taken as seen (wait_watch_changed
// false): for a caller that has read that file to its end while no other
// writer could change it, as under a lock that every writer takes. A blind
// watch still reports a change.
void wait_read_file_events_seen(int id);
// Waits until a descriptor is readable, a watched file changed, a signal
// arrived (SIGHUP or SIGTERM included), or `max_ms` passed, shortened by what
// no descriptor announces. Reads the file events, not the descriptors. Under
// the test clock it advances the clock by that time and returns.
void idle_wait(int max_ms);
// For the service steps that end an idle wait: its poll found this added
// descriptor with nothing to read, so a service need not look at it again.
bool wait_found_quiet(int fd);
// Its poll found this added descriptor readable, or at its end: a read of it
// does not block, so a service need not look before it reads.
bool wait_found_ready(int fd);

}  // namespace pc
