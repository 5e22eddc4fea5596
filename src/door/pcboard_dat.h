// PCBOARD.DAT, PCBoard's system configuration: one setting per line in an
// order fixed by PCBoard. Read once at start-up; only the lines that
// state/board.h holds are used, every other line is skipped so the position
// follows PCBoard's numbering.
#pragma once

#include "state/board.h"

namespace mardux {

// Reads the file from system_dir, or ends the door with error 108.
void read_pcboard_dat();

}  // namespace mardux
