// File flags: names a caller marks at the More prompt while a listing
// scrolls past, kept in one list for the session.
#pragma once

#include "sys/str.h"

namespace mardux {

// The flagged names, upper case, separated by blanks, in the order flagged;
// full at 255 characters (what did not fit is cut off). Empty at start.
extern str<255> flagged_files;

// Shows "Flagged files: " and the list, or "No flags present.".
void show_flags();
// The More prompt's "F" answer: adds the stacked names (asking when none are
// stacked), or hands a "U" over to unflag_files; stacked_line is empty after.
void flag_files();
// Removes the stacked name (asking when none is stacked), or all for "*"; then shows the list.
void unflag_files();

}  // namespace mardux
