// Process services: environment, current directory, the program's own path,
// running a command interpreter, and every way the process ends. All ends of
// the process (normal, fatal, signal) run the restore hooks, which put back
// the terminals and devices that the door changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The value of an environment variable, empty when unset.
std::string env_get(std::string_view name);
bool env_has(std::string_view name);
// Sets (or with an empty value keeps set to empty) a variable; for tests and shells.
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

// The current directory as a Linux path.
std::string current_dir();
bool change_dir(std::string_view dos_or_linux_path);
// Full path of the running program.
std::string program_path();
// This process's id.
uint32_t process_id();

// Runs `tail` through the command interpreter `comspec` (a DOS or Linux name;
// `/bin/sh` when empty) and waits. A DOS tail "/c CMD" means "-c CMD", switches
// before it ("/e:1000") are dropped, other words are passed one by one. The
// command gets the default signals. The exit status, or -1 when the
// interpreter could not run or was ended by a signal.
int run_command(std::string_view comspec, std::string_view tail);

// Registers a hook run once at every end of the process, newest first (at
// most 32; a return from main counts as an end too).
void at_restore(void (*hook)());
// Runs the restore hooks (each at most once) without ending the process.
void run_restore_hooks();
// Runs the restore hooks and ends the process with `code` (exit, or _exit on
// the fatal-signal path).
[[noreturn]] void exit_process(int code);

// Signal handling of the door: SIGINT, SIGQUIT, SIGTSTP and SIGPIPE ignored;
// SIGHUP and SIGTERM only recorded (see hangup_requested); SIGSEGV, SIGBUS
// and SIGFPE call `fatal_signal` with the signal number (it should end the
// process through exit_process; if it returns, the hooks run and the signal
// ends the process). SIGABRT and SIGILL run the hooks, then end the process.
// SIGHUP, SIGTERM, SIGINT and SIGQUIT are unblocked once their handling is in
// place, whoever blocked them (hold_end_signals, or the program that started
// this one with them blocked): one that came meanwhile is taken now.
void install_signal_handlers(void (*fatal_signal)(int signal));
// A program's first call: SIGHUP and SIGTERM are held until
// install_signal_handlers takes them, so one that comes early still ends the
// session the same way instead of killing the process.
void hold_end_signals();
// Writes the bytes to standard error as they are (the host's log, or the
// terminal the door was started from).
void write_stderr(std::string_view s);
// The two descriptors are open on the same file (a pty, a socket, a device).
bool same_file(int fd1, int fd2);
// True once SIGHUP or SIGTERM arrived, or request_hangup was called: the
// session ends as on lost carrier.
bool hangup_requested();
// Records a hang-up as SIGHUP does and wakes the idle wait: for a line that
// the platform sees go (the console terminal of a local session).
void request_hangup();
// Forgets a recorded hang-up, so that the next wait waits again: for tests,
// which run many sessions in one process.
void hangup_clear();
// Readable once SIGHUP or SIGTERM arrived, so the idle wait ends at once; -1
// before install_signal_handlers. For platform/wait.
int hangup_wake_fd();

}  // namespace pc
