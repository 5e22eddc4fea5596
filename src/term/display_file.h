// Display files: text files the sysop edits (ZULREQ, ZULDUMP, ZULCHAT, the
// logoff message, the ZULMORE help), shown line by line through the output
// core in their best variant.
#pragma once

#include <string_view>

namespace mardux {

// Shows the best variant of the file (graphics, language, security); nothing
// when output is stopped, the name is empty or no variant exists. Modes: 1
// ordinary file, 2 the logoff message (a ";" in the first column is a blank),
// 4 help file with topics, 5 the door result file (paths hidden from callers).
void display_file(std::string_view base_name, int mode);
// An ordinary display file, with the waiting answers (cut to 128) kept around it.
void show_file(std::string_view base_name);
// A help file: this node's activity becomes "Getting Help"; a stacked answer
// is taken as the topic asked for in advance.
void show_help(std::string_view base_name);
// After an external command: the door result file, if any, after a bell; then deleted.
void show_door_result();

}  // namespace mardux
