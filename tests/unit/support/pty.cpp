// The pseudo-terminal pair and the reads of its test end (unit/support/pty.h).
#include "unit/support/pty.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/process.h"

namespace mardux::testing {

void open_pty_pair(int& master, int& slave, const std::string& variable, int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    // Set before openpty, because a failed ASSERT_EQ returns from here at once; close_pty_pair
    // then skips both ends.
    master = slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    pc::env_set(variable, ttyname(slave));
}

void close_pty_pair(int& master, int& slave, const std::string& variable) {
    pc::env_unset(variable);
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
}

std::string read_now(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // A hang-up also makes poll return 1; the read then gives 0 or -1, which ends the loop
        // with what came before.
        if (poll(&p, 1, 0) <= 0) return got;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, size_t(n));
    }
}

std::string read_at_least(int fd, size_t want, void (*step)()) {
    std::string got;
    while (got.size() < want) {
        if (step) step();
        struct pollfd p = {fd, POLLIN, 0};
        // The 2 s start over with each chunk, so a slow but steady sender is read to the end. The
        // result can exceed `want`: with 10 wanted, one read may bring 50.
        if (poll(&p, 1, 2000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

void read_through(int fd, std::string& got, std::string_view marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Searching all of `got` finds a marker split across two reads, and one already there on entry
    // returns without reading.
    while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
        char buf[4096];
        // Runs even when poll timed out, so a blocking fd could hang here past the deadline; a
        // non-blocking one gives -1 and the loop goes on.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    }
}

}  // namespace mardux::testing
