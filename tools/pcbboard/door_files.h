// What PCBoard writes around a door for a caller that a drop file describes: before the
// door starts, the node's PCBOARD.SYS, the caller's USERS record (found by name, made when
// missing, brought in step when present) and the node's record in the node status file;
// after it ends, the node marked free. Everything is read and checked first (plan_door,
// which writes nothing), then written (write_door_files).
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "pcbboard/board_files.h"
#include "pcbboard/drop_files.h"

namespace pcbboard {

struct door_plan {
    fs::path board;
    int node = 0;
    fs::path node_dir;
    node_files files;
    int fossil_port = 0;  // the serial port of PCBOARD.DAT line 52; 0: none
    uint16_t user_number = 0;
    bool new_user = false;  // user_number is one past the USERS file's last record
    user_record user;
    user_record user_before;   // the record as it was, put back when a later write fails
    uintmax_t users_size = 0;  // the USERS file's size as read
    // Why the caller got a new record though one of that name exists; empty otherwise.
    std::string not_matched;
    std::string sys;  // the PCBOARD.SYS bytes
    node_record node_rec;
    // Held from the reading of USERS to the writing of the caller's record, so that two
    // sessions starting at once never give two new callers one record.
    std::unique_ptr<range_lock> users_lock;
};

// Checks the board for the caller and works out every byte to write; `node` (1 to 255)
// overrides the drop file's, 0 takes it. Any problem is a tool_error and nothing is written.
door_plan plan_door(const fs::path& board, const drop_caller& caller, int node, const std::tm& now);
// Writes the files and gives up the lock on USERS, all or nothing: PCBOARD.SYS is staged in
// a temporary file, the caller's record is written next (and put back if the rename then
// fails), and only then PCBOARD.SYS replaced and the node record written.
void write_door_files(door_plan& plan);
// The node's record cleared and its in-use bit off, as PCBoard leaves a node after a door.
void free_node(const door_plan& plan);

}  // namespace pcbboard
