// A large display file shown by the door onto the sysop's terminal, against `cat` of the same
// file onto the same kind of terminal: the bytes the terminal receives and the time it takes.
#pragma once

#include <cmath>
#include <filesystem>

#include "chatbench/door_nodes.h"

namespace chatbench {

struct display_figures {
    bool measured = false;
    double file_bytes = 0;
    double door_bytes = NAN, door_ms = NAN;  // medians, the door's fixed close-down cost taken off
    double cat_bytes = NAN, cat_ms = NAN;    // medians, cat's start-up taken off
};

// Shows a display file of about `kib` KiB `runs` times each way, in a one-node board made in
// `board`, the door in LOCAL mode.
display_figures measure_display(const programs& p, const std::filesystem::path& board, int kib,
                                int runs);

}  // namespace chatbench
