// Shared support for the fuzz targets: the kit's state reset between inputs,
// one temporary directory per process for the files a parser reads, keys
// typed through a pipe on the console's keyboard, the PC screen checks, and
// the guard that turns an end of the process into an outcome a target can
// judge instead of an exit.
//
// The end of the process: every way the kit ends the process passes through
// exit() (pc::exit_process, the run-time error's halt, a refused DOS block).
// The fuzz programs are linked with -Wl,--wrap=exit, so exit() reaches
// __wrap_exit (fuzz_support.cpp), which throws process_end while a guarded
// call runs and exits as usual otherwise; the fatal report hook throws the
// same for the first fatal error (later ones skip the report, see sys/fatal.cpp).
// The throw unwinds the parser's frames (their destructors run) back to
// run_guarded, which closes the descriptors left open on the way out; the
// next reset gives back every module's files, buffers and heap strings. A
// target then accepts only the ends its parser documents (exit code 99, the
// fatal error; 201, the range check) and aborts on any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mardux::fuzzing {

// Thrown by __wrap_exit and the fatal report hook while a guarded call runs.
struct process_end {
    int code;
    std::string message;  // the fatal report's message; empty from exit()
};

// The directory of this process's files (under /dev/shm when there is one),
// made on first use and removed at exit.
const std::string& scratch_dir();
// scratch_dir() joined with name.
std::string scratch_path(std::string_view name);
void write_file(const std::string& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Everything a program starts with (the unit tests' reset_kit_state list,
// the keyboard emptied and detached), then a local caller at the console:
// the test clock at 2024-03-15 12:00:00 (waits and pauses advance it at once),
// a fresh headless screen of `rows` rows behind std_output with the caller
// window above the two status rows and both status rows marked, a blank
// PCBOARD.SYS image with the display on and 1000 minutes. Hooks: only the
// lost session's report, the notices and the chat-request poll are the door's;
// the fatal report throws process_end, and a key wait that nobody answers ends
// the session as a lost caller would. The sysop's keys, the answer
// translation, the node activity and the status line are not run (they are
// other modules, and some run commands).
void reset_state(int rows = 25);

// Runs f; false when it ended the process, with the code in last_end_code().
template <typename F>
bool run_guarded(F&& f);
int last_end_code();
// The fatal report's message when that was the end (the first fatal error of
// the process; later ones end without a report); empty otherwise.
const std::string& last_end_message();

// Aborts, naming the broken invariant; libFuzzer records the input.
[[noreturn]] void fail(const char* what, const char* file, int line);
// Aborts unless the call ended with one of the codes its parser documents
// (an empty list: its parser documents no end of the process).
void end_must_be(std::initializer_list<int> documented);

// Console invariants: the cursor inside the caller window and the window
// itself unchanged (check_cursor, cheap enough for every step); with
// check_screen also both status rows exactly as reset_state marked them.
void check_cursor();
void check_screen();

// The lowest descriptor not in use: equal before and after a call that
// closes every file it opens.
int lowest_free_fd();

// Keys as a terminal sends them: written into a pipe that the PC keyboard
// reads (keyboard_attach), the writing end closed so the keyboard sees the
// end of the input once the bytes are read. At most what a pipe holds.
void type_keys(std::string_view bytes);
// Detaches the keyboard and closes the pipe (keys not read are dropped).
void end_keys();

// Reads the input as consecutive pieces.
struct input_reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // The next byte; 0 once the input is exhausted.
    uint8_t byte();
    // The next n bytes (fewer at the end).
    std::string_view take(size_t n);
    // The rest of the input.
    std::string_view rest();
    // Up to the next zero byte (consumed) or the end.
    std::string_view until_zero();
};

namespace detail {
extern int guard_depth;
void note_end(const process_end& e);
void close_stray_fds();
}  // namespace detail

template <typename F>
bool run_guarded(F&& f) {
    ++detail::guard_depth;
    try {
        f();
    } catch (const process_end& e) {
        --detail::guard_depth;
        detail::note_end(e);
        detail::close_stray_fds();
        return false;
    }
    --detail::guard_depth;
    return true;
}

}  // namespace mardux::fuzzing

// An invariant of the target; a broken one aborts.
#define FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : ::mardux::fuzzing::fail("FUZZ_CHECK(" #cond ")", __FILE__, __LINE__))
