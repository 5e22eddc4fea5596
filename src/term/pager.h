// The pager: long output in pages. The More check pauses after each
// screenful; display files (ZULREQ, ZULDUMP, ZULCHAT, the logoff message,
// the ZULMORE help, the door result file) go out line by line through it.
// Its page counter is io.line_count (state/io.h), with the named values and
// verbs there.
//
// term/ in order, lowest first; each module includes only those before it:
//   debug_log < colour < macros < output < line_input < prompt < activity_log
//   < file_flags < pager < fatal_report
// Nothing calls up this order. The one recursion is here: help asked for at a
// More prompt is a display file, whose lines have More checks of their own.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

// How display_file treats the lines of a file.
enum class display_mode : uint8_t {
    // Macros, switched off and on by a "$NOMACS$" line; a "$HELPFILE$" line
    // makes the rest a help file.
    ordinary = 1,
    // The logoff message: macros always, a ";" in the first column is a blank.
    logoff = 2,
    // A help file: a leading text, then topics asked for and shown.
    help = 4,
    // The door result file: word by word, paths hidden from remote callers.
    door_result = 5,
};

// The More prompt when one is due; true when the output is to stop.
bool more_check();
// Counts an invalid answer; at `limit` the session ends; limit <= 0 resets.
void count_input_error(int16_t limit);

// Shows the best variant of the file (graphics, language, security); nothing
// when output is stopped, the name is empty or no variant exists.
void display_file(std::string_view base_name, display_mode mode);
// An ordinary display file, with the waiting answers (cut to 128) kept around it.
void show_file(std::string_view base_name);
// A help file: this node's activity becomes "Getting Help"; a stacked answer
// is taken as the topic asked for in advance.
void show_help(std::string_view base_name);
// After an external command: the door result file, if any, after a bell; then deleted.
void show_door_result();

}  // namespace mardux
