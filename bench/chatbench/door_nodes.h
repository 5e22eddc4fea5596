// Real door nodes in a sample board made by the board tool: in LOCAL mode with the sysop's
// console on the node's terminal, or as a door session with the caller on standard input and
// output (PCBOARD.SYS written for a caller first, the sysop's screen headless).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "chatbench/pty_nodes.h"

namespace chatbench {

struct programs {
    std::string door;  // quorvil
    std::string tool;  // pcbboard
};

enum class door_mode { local, caller_stdio };

// Makes a board of `count` nodes in `board`; false (with a message) when the tool failed.
bool make_board(const programs& p, const std::filesystem::path& board, int count);
// Writes PCBOARD.SYS and the node record for a caller on each of the board's first `count`
// nodes, as PCBoard does before it starts a door.
bool place_callers(const programs& p, const std::filesystem::path& board, int count);
// Starts the door for node `node` of `board` on a terminal of its own.
node_pty spawn_door(const programs& p, const std::filesystem::path& board, int node,
                    door_mode mode);
// Starts nodes 1 to `count` and waits until each shows the chat; false when one did not
// (its last text is reported and all of them are ended).
bool start_doors(const programs& p, const std::filesystem::path& board, int count, door_mode mode,
                 std::vector<node_pty>& nodes);
// Leaves the chat on every node (Control-Q) and reports doors that did not end with 0.
void stop_doors(std::vector<node_pty>& nodes);

}  // namespace chatbench
