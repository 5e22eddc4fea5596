// The debug log: a text file (CAPFILE, or DEBUGn.OUT) that receives a copy of
// everything the output core puts out, and the traces of a few modules,
// while the sysop has it open.
#pragma once

#include "sys/text_file.h"

namespace mardux {

// Open while debug_log_open; its name is debug_log_name.
extern text_file debug_log;

// Opens (appends to) the log; debug_log_open and debug_enabled tell whether it worked.
void open_debug_log();
// Closes the log; nothing when it is not open.
void close_debug_log();

}  // namespace mardux
