// The chat measured on sets of running nodes, door or floor alike: node 0 types, every other
// node's terminal is watched. Paced keys, open-loop pastes of two lengths and a quiet
// interval.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "chatbench/pty_nodes.h"

namespace chatbench {

struct chat_plan {
    // Paced keys, each typed once the one before was shown. The p99 of 3000 is the
    // thirtieth slowest; of 1000 it would be the tenth, which a few late wake-ups of the
    // machine decide (it moved by a factor of two from run to run).
    int keys = 3000;
    int pastes = 10;             // open-loop pastes of paste_keys
    int paste_keys = 200;        // keys per paste, written to the typist's terminal at once
    int long_pastes = 5;         // open-loop pastes of long_paste_keys
    int long_paste_keys = 2000;  // keys per long paste
    double idle_seconds = 0;     // the quiet interval; 60 holds each once-a-minute wake once
    int runs = 3;                // each board size and mode afresh, this many times
};

// One kind of paste, over all its pastes of a run.
struct paste_figures {
    int keys = 0;            // keys per paste
    std::vector<double> ms;  // per paste: until the last other node showed its last key
    int lost = 0;            // pastes whose last key some node had not shown
    double bytes = NAN;      // per pasted key, per receiving terminal
    // A paste's processor time, each the median over the pastes: one slow moment of the
    // machine (it comes on door and floor alike, but not on each paste alike) moves a mean.
    double cpu_us = NAN;        // all nodes' processor time per relayed pasted key
    double typist_us = NAN;     // the typing node's processor time
    double typist_wakes = NAN;  // per paste: the typing node's context switches
    double shower_us = NAN;     // each receiving node's processor time
    double shower_wakes = NAN;  // per paste and receiving node: its context switches
};

struct chat_figures {
    std::string note;              // why there are no figures (empty when there are)
    std::vector<double> paced_ms;  // per paced key: until the last other node showed it
    int paced_lost = 0;            // paced keys some node had not shown within the time-out
    double paced_bytes = NAN;      // per paced key, per receiving terminal
    double paced_cpu_us = NAN;     // all nodes' processor time per relayed paced key
    double paced_typist_us = NAN;  // the typing node's processor time per paced key
    double paced_shower_us = NAN;  // each receiving node's processor time per paced key
    paste_figures paste, long_paste;
    double idle_wakeups = NAN;      // per node and minute, on average
    double idle_wakeups_max = NAN;  // per minute, of the node that woke most
    int idle_busiest = 0;           // that node's number, 0 when none woke
    double idle_cpu_percent = NAN;  // per node, in percent of one processor
    double idle_seconds = 0;        // how long the quiet interval really was
    bool typed = false;             // the paced keys and pastes were measured
    bool idled = false;             // the quiet interval was measured
};

// A set of running nodes (already chatting and quiet) and the figures measured on it.
struct cluster {
    std::vector<node_pty>* nodes;
    chat_figures* figures;
};

// The quiet interval: wake-ups and processor time of each node while nothing is typed.
void measure_idle(std::vector<node_pty>& nodes, double seconds, chat_figures& f);
// Paced keys and pastes, taking turns between the clusters key by key and paste by paste, so
// that what else the machine does at a moment falls on all of them alike.
void measure_typing(const std::vector<cluster>& clusters, const chat_plan& plan);

}  // namespace chatbench
