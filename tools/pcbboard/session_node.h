// The node of one of the tool's sessions (a door for a host's caller, the sysop at the
// console, a relay): taken before anything is written, by a hold that dies with the
// process (door/node_hold.h), and given back when the session ends. Also the caller
// log's logon entry, which PCBoard writes when a caller logs on and the who list's idle
// time counts from.
#pragma once

#include <ctime>
#include <string>

#include "pcbboard/board_files.h"

namespace pcbboard {

struct held_node {
    int node = 0;
    int handle = -1;  // the hold file, locked on the node's record; -1: none could be had
};

// Takes `node` for a session of `caller`. A node a live session holds is refused
// (exit_node_in_use, naming its caller and since when); one whose session is gone is
// taken over, and standard error and the node's caller log say so.
held_node hold_session_node(const fs::path& board, int node, const std::string& caller,
                            const std::string& program);
// Refused (exit_node_in_use) when a live session holds `node`: for the tool's commands
// that write a node's files for PCBoard without running a session themselves.
void refuse_held_node(const fs::path& board, int node);
// The record cleared and the hold dropped; nothing when none is held.
void release_session_node(held_node& h);
// The lowest node of the board that no session holds and whose in-use bit is clear (or
// whose session is gone); refused when every node is busy.
int lowest_free_node(const fs::path& board);
// The sysop's name: user record 1's, else PCBOARD.DAT line 2's, else SYSOP.
std::string sysop_name(const fs::path& board);
// Appends the logon entry to the node's caller log, as PCBoard does at logon.
void write_logon_entry(const node_files& files, int node, const std::string& name,
                       const std::string& city, const std::tm& now);

}  // namespace pcbboard
