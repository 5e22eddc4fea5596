// Display files: text files the sysop edits (ZULREQ, the logoff message),
// shown line by line through the output core in their best variant.
#pragma once

#include <string_view>

namespace mardux {

// Shows the best variant of the file (graphics, language, security); nothing
// when output is stopped, the name is empty or no variant exists. Modes: 1
// ordinary file, 2 the logoff message (a ";" in the first column is a blank).
void display_file(std::string_view base_name, int mode);
// An ordinary display file, with the waiting answers (cut to 128) kept around it.
void show_file(std::string_view base_name);

}  // namespace mardux
