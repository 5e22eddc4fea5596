// PCBOARD.SYS, the caller's data that PCBoard hands the door: read into the
// image (state/caller.h) at start-up, the 144-byte record followed by whatever
// the file holds behind it, and written back at close-down.
#pragma once

#include "state/caller.h"

namespace mardux {

// Door-mode start-up: reads the file and ends the door when no caller is logged in.
void read_pcboard_sys();
// Writes the image back, keeping the file's length and its bytes beyond the image.
void write_pcboard_sys();
// Normal close-down: conference fields from the user record, then write_pcboard_sys.
void save_pcboard_sys();
// Close-down after an ended session: user part (offsets 9 to 127) blanked, then written.
void drop_pcboard_sys();

}  // namespace mardux
