// The chat measured on sets of running nodes, door or floor alike: node 0 types, every other
// node's terminal is watched. Paced keys, open-loop pastes and a quiet interval.
#pragma once

#include <string>
#include <vector>

#include "chatbench/pty_nodes.h"

namespace chatbench {

struct chat_plan {
    // Paced keys, each typed once the one before was shown. The p99 of 1000 is
    // the tenth slowest; of 200 it would be the second, which one late
    // wake-up of the machine decides.
    int keys = 1000;
    int pastes = 20;           // open-loop pastes
    int paste_keys = 200;      // keys per paste, written to the typist's terminal at once
    double idle_seconds = 60;  // the quiet interval: a whole minute holds each once-a-minute wake
};

struct chat_figures {
    std::string note;              // why there are no figures (empty when there are)
    std::vector<double> paced_ms;  // per paced key: until the last other node showed it
    int paced_lost = 0;            // paced keys some node had not shown within the time-out
    double paced_bytes = 0;        // per paced key, per receiving terminal
    double paced_cpu_us = 0;       // all nodes' processor time per relayed paced key
    std::vector<double> paste_ms;  // per paste: until the last other node showed its last key
    int paste_lost = 0;            // pastes whose last key some node had not shown
    double paste_bytes = 0;        // per pasted key, per receiving terminal
    // A paste's processor time, each the median over the pastes: one slow moment of the
    // machine (it comes on door and floor alike, but not on each paste alike) moves a mean.
    double paste_cpu_us = 0;        // all nodes' processor time per relayed pasted key
    double paste_typist_us = 0;     // the typing node's processor time
    double paste_typist_wakes = 0;  // per paste: the typing node's context switches
    double paste_shower_us = 0;     // each receiving node's processor time
    double paste_shower_wakes = 0;  // per paste and receiving node: its context switches
    double idle_wakeups = 0;        // per node and minute, on average
    double idle_wakeups_max = 0;    // per minute, of the node that woke most
    int idle_busiest = 0;           // that node's number, 0 when none woke
    double idle_cpu_percent = 0;    // per node, in percent of one processor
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
