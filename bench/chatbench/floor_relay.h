// The floor: the least a chat relay through one shared file can do. One process per node on
// its own raw terminal appends the keys it reads as 2-byte records under the door's append
// lock, and wakes on an inotify watch of the file (or after its idle cap) to read every new
// record there is in one read and write the other nodes' keys to its terminal in one write.
// Beside door sessions whose callers are on TCP sockets, its stream is such a socket too.
#pragma once

#include <string>
#include <vector>

#include "chatbench/pty_nodes.h"

namespace chatbench {

// Starts `count` floor processes on `file` (emptied first), waking at least every `cap_ms`,
// each on a raw terminal or (`on_socket`) on a TCP socket; each shows "!" once it is ready.
// The nodes are numbered from 1 in the records.
std::vector<node_pty> start_floor(const std::string& file, int count, int cap_ms,
                                  bool on_socket = false);

}  // namespace chatbench
