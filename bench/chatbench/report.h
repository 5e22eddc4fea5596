// The tables the bench prints: door and floor side by side for each board size, with their
// ratios, and the display file against cat.
#pragma once

#include <vector>

#include "chatbench/chat_runs.h"
#include "chatbench/display_run.h"

namespace chatbench {

struct size_row {
    int nodes = 0;
    chat_figures console;       // door nodes in LOCAL mode: the sysop's console on each terminal
    chat_figures caller;        // door sessions with the caller on standard input and output
    chat_figures versus;        // with --versus: the other build's door nodes in LOCAL mode
    chat_figures floor;         // the floor: idle, and typed into by turns with the console run
    chat_figures caller_floor;  // the floor typed into by turns with the caller run
    int floor_cap_ms = 0;
};

void print_tables(const std::vector<size_row>& rows, const chat_plan& plan,
                  const display_figures& display, int display_kib);

}  // namespace chatbench
