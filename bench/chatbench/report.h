// The tables the bench prints: door and floor side by side for each board size and mode, each
// figure the median of the runs with their spread, the ratios taken within each run; and the
// display file against cat.
#pragma once

#include <string>
#include <vector>

#include "chatbench/chat_runs.h"
#include "chatbench/display_run.h"

namespace chatbench {

// One run of door nodes against the floor they were typed into by turns with.
struct compared {
    chat_figures door;
    chat_figures floor;
    int floor_cap_ms = 0;
};

// A board size in one mode: console (LOCAL), versus (--versus), or a caller's stream.
struct bench_row {
    int nodes = 0;
    std::string mode;
    std::vector<compared> runs;
};

void print_tables(const std::vector<bench_row>& rows, const chat_plan& plan,
                  const display_figures& display, int display_kib);

}  // namespace chatbench
