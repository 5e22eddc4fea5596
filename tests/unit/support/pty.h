// Test support for a pseudo-terminal as a caller's line or a terminal: the
// pair opened and closed, and what the test's end of it (or of any line) can read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mardux::testing {

// Opens a pseudo-terminal pair of rows x cols (0 x 0: no size) and names the
// slave in the environment variable where the code under test looks for it.
// A failure is a fatal test failure, and both ends stay -1.
void open_pty_pair(int& master, int& slave, const std::string& variable, int rows = 0,
                   int cols = 0);
// Closes the ends still open (-1 once closed) and unsets the variable.
void close_pty_pair(int& master, int& slave, const std::string& variable);

// What fd has to read right now, without waiting.
std::string read_now(int fd);
// Reads until `want` bytes have come or none came for 2 s; `step`, when
// given, runs before each wait (a service step that sends what is queued).
std::string read_at_least(int fd, size_t want, void (*step)() = nullptr);
// Reads a non-blocking fd into `got` until `marker` is in it or 10 s have passed.
void read_through(int fd, std::string& got, std::string_view marker);

}  // namespace mardux::testing
