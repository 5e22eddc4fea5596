// The terminal side of the bench: processes on pseudo-terminals of 80 x 25, or on the far end
// of a TCP connection, read from the bench's side, with the printable text each has shown and
// the bytes each has written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace chatbench {

using steady = std::chrono::steady_clock;

// Milliseconds since `t0`.
double ms_since(steady::time_point t0);

// One process on the master side of its pseudo-terminal, or on the other end of a socket.
struct node_pty {
    int master = -1;  // the pseudo-terminal's master, or the bench's end of the connection
    pid_t pid = -1;
    bool open = true;     // false once the terminal reported the end (the process left)
    bool telnet = false;  // the stream speaks telnet: its commands are not text
    int esc_state = 0;    // escape-sequence filter state, across reads
    int iac_state = 0;    // telnet command filter state, across reads
    std::string text;     // printable text received so far (the last part of it)
    uint64_t bytes = 0;   // every byte the process wrote to its terminal
    int exit_code = -1;   // once reaped
};

// Opens a pseudo-terminal of 80 x 25; the master (non-blocking) and the slave's name.
int open_pty(std::string& slave_name);

// In a forked child: a new session with the slave as controlling terminal and as standard
// input, output and error; `raw` sets the line discipline to pass bytes through untouched.
void attach_slave(const std::string& slave_name, bool raw);

// In a forked child: keeps node `node` (1 up) on one processor, the same for that node of
// every cluster, taken in turn from those the bench may use. A door node and its floor twin
// then run under the same conditions, the same processor and what else the machine runs
// there, and no node moves between processors from one paste to the next.
void keep_node_processor(int node);

// Forks a child on a new pseudo-terminal; the child runs `body` (which must not return).
node_pty spawn_on_pty(bool raw, const std::function<void()>& body);
// Forks a child on the far end of a new TCP connection over the loopback, as a host hands a
// door its caller's socket: the child runs `body` with that socket's descriptor (standard
// input and output on /dev/null, standard error on `log`, or on /dev/null when it is empty);
// the bench keeps the caller's end. Both ends send at once (TCP_NODELAY), as a telnet host's
// and client's do. `telnet`: the bench's end answers the door's opening negotiation as a
// client in character mode does, and takes telnet commands off what it reads.
node_pty spawn_on_socket(bool telnet, const std::string& log,
                         const std::function<void(int fd)>& body);

// Reads what each terminal from node `first` on has for up to `timeout_ms` (0: only what is
// there) and hands the new printable text of each node to `seen`. Returns false when no
// terminal is open.
bool pump(std::vector<node_pty>& nodes, int timeout_ms,
          const std::function<void(size_t, const std::string&)>& seen, size_t first = 0);

// Pumps until every node has shown `marker`; false at the deadline or when a node left.
bool wait_for_text(std::vector<node_pty>& nodes, std::string_view marker, int timeout_ms);

// Pumps until no node has written anything for `gap_ms`, or until `timeout_ms`.
void wait_quiet(std::vector<node_pty>& nodes, int gap_ms, int timeout_ms);

// Sends each node that is still open `quit`, then ends the stragglers (SIGTERM, a hang-up for
// the door, then SIGKILL); reaps all of them and closes the masters.
void finish(std::vector<node_pty>& nodes, char quit);

}  // namespace chatbench
