// Real door nodes in a sample board made by the board tool: in LOCAL mode with the sysop's
// console on the node's terminal, or as a door session (PCBOARD.SYS written for a caller
// first, the sysop's screen headless) with the caller on standard input and output or on a
// TCP socket the door inherits, as a host hands it over: plain, telnet, or telnet with a
// UTF-8 caller.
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

enum class door_mode { local, caller_stdio, caller_tcp, caller_telnet, caller_utf8 };

// A door session with a caller (PCBOARD.SYS written first), not the sysop at the console.
constexpr bool has_caller(door_mode m) {
    return m != door_mode::local;
}
// The caller's stream is a TCP socket (ZULFOSSIL1=fd:N or telnet:fd:N).
constexpr bool on_socket(door_mode m) {
    return m == door_mode::caller_tcp || m == door_mode::caller_telnet ||
           m == door_mode::caller_utf8;
}
// The mode's name in the tables and on the command line.
const char* mode_name(door_mode m);

// Makes a board of `count` nodes in `board`; false (with a message) when the tool failed.
bool make_board(const programs& p, const std::filesystem::path& board, int count);
// Writes PCBOARD.SYS and the node record for a caller on each of the board's first `count`
// nodes, as PCBoard does before it starts a door.
bool place_callers(const programs& p, const std::filesystem::path& board, int count);
// Starts the door for node `node` of `board` on a terminal of its own, or with its caller
// on a socket (what it writes to standard error goes to DOOR<node>.ERR in the board).
node_pty spawn_door(const programs& p, const std::filesystem::path& board, int node,
                    door_mode mode);
// Starts nodes 1 to `count` and waits until each shows the chat; false when one did not
// (its last text is reported and all of them are ended).
bool start_doors(const programs& p, const std::filesystem::path& board, int count, door_mode mode,
                 std::vector<node_pty>& nodes);
// Leaves the chat on every node (Control-Q) and reports doors that did not end with 0.
void stop_doors(std::vector<node_pty>& nodes);

}  // namespace chatbench
