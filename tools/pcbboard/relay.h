// pcbboard relay: a board's chat joined to an IRC channel. The relay takes a node of the
// board as a participant of the chat, named for the channel, and enters the chat as a
// door does; each caller's line, once it ends, goes to the channel as "<NAME> text", and
// what the channel says comes into the chat as lines of the relay's node. Its node shows
// in the who list with the number of IRC users, and is given back when the relay stops.
#pragma once

#include <string>

#include "pcbboard/board_files.h"

namespace pcbboard {

// The node the relay holds and the file its record is in.
struct relay_node {
    fs::path usernet;
    int node = 0;
    int hold_handle = -1;  // the node's session hold (door/node_hold.h); -1: none could be had
};

// The board's node status file: the one node 1's PCBOARD.DAT names, else USERNET.XXX.
fs::path board_usernet(const fs::path& board);

// Takes node `node` of the board (0: the highest node that is free) with the relay's
// name, city and activity in its record and its in-use bit set, held for as long as the
// relay runs. A node a live session holds or PCBoard keeps in use is refused
// (exit_node_in_use), and so is a board without a free node; a node whose session is gone
// is taken over.
relay_node take_relay_node(const fs::path& board, int node, const std::string& name,
                           const std::string& city, const std::string& activity);
// Writes a new activity text into the relay's node record.
void set_relay_activity(const relay_node& n, const std::string& activity);
// Gives the node back: its record cleared and its in-use bit off.
void free_relay_node(relay_node& n);

}  // namespace pcbboard
