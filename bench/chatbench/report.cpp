// A figure that could not be measured prints as "-", and so does every ratio built on it.
#include "chatbench/report.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <string>

#include "chatbench/proc_stats.h"

namespace chatbench {

namespace {

std::string fig(double v, int decimals = 3) {
    if (std::isnan(v) || std::isinf(v)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string ratio(double door, double floor) {
    if (std::isnan(door) || std::isnan(floor) || floor <= 0) return "-";
    return fig(door / floor, 2);
}

// Whether the size has rows of the other build (--versus): figures, or why there are none.
bool has_versus(const size_row& r) {
    return r.versus.typed || !r.versus.note.empty();
}

// The door rows of a size: the console run, the other build's (--versus) and, where there was
// one, the caller run, each with the floor it was typed into by turns with.
template <typename F>
void each_door_row(const std::vector<size_row>& rows, F&& f) {
    for (const size_row& r : rows) {
        f(r, "console", r.console, r.floor);
        if (has_versus(r)) f(r, "versus", r.versus, r.floor);
        if (r.caller.typed || r.caller.idled || !r.caller.note.empty())
            f(r, "caller", r.caller, r.caller_floor);
    }
}

void latency_table(const std::vector<size_row>& rows, const chat_plan& plan) {
    std::printf(
        "\nLatency in ms until the last of the other nodes shows a key typed on node 1\n"
        "(paced: %d keys, each once the one before was shown; paste: %d keys in one write,\n"
        "until the last node shows the last key, median of %d; x: door / floor; lost: keys and\n"
        "pastes some node did not show in time, door then floor)\n\n",
        plan.keys, plan.paste_keys, plan.pastes);
    std::printf("%5s %-7s | %8s %8s %5s | %8s %8s %5s | %8s %8s %6s | %s\n", "nodes", "door", "p50",
                "floor", "x", "p99", "floor", "x", "paste", "floor", "x", "lost");
    each_door_row(rows, [&](const size_row& r, const char* mode, const chat_figures& d,
                            const chat_figures& f) {
        if (!d.note.empty()) {
            std::printf("%5d %-7s | %s\n", r.nodes, mode, d.note.c_str());
            return;
        }
        double d50 = percentile(d.paced_ms, 0.5), f50 = percentile(f.paced_ms, 0.5);
        double d99 = percentile(d.paced_ms, 0.99), f99 = percentile(f.paced_ms, 0.99);
        double dp = median(d.paste_ms), fp = median(f.paste_ms);
        std::printf("%5d %-7s | %8s %8s %5s | %8s %8s %5s | %8s %8s %6s | %d/%d %d/%d\n", r.nodes,
                    mode, fig(d50).c_str(), fig(f50).c_str(), ratio(d50, f50).c_str(),
                    fig(d99).c_str(), fig(f99).c_str(), ratio(d99, f99).c_str(), fig(dp).c_str(),
                    fig(fp).c_str(), ratio(dp, fp).c_str(), d.paced_lost, d.paste_lost,
                    f.paced_lost, f.paste_lost);
    });
}

void cost_table(const std::vector<size_row>& rows) {
    std::printf(
        "\nCost of a relayed key (one key shown on one other node): bytes written to each\n"
        "receiving terminal, and processor time of all nodes in microseconds (over all paced\n"
        "keys; for the pastes, the median of the pastes)\n\n");
    std::printf("%5s %-7s | %8s %6s | %8s %6s | %8s %8s %5s | %8s %8s %5s\n", "nodes", "door",
                "B paced", "floor", "B paste", "floor", "cpu pace", "floor", "x", "cpu pste",
                "floor", "x");
    each_door_row(rows, [&](const size_row& r, const char* mode, const chat_figures& d,
                            const chat_figures& f) {
        if (!d.typed) return;
        double fb = f.typed ? f.paced_bytes : NAN, fpb = f.typed ? f.paste_bytes : NAN;
        double fc = f.typed ? f.paced_cpu_us : NAN, fpc = f.typed ? f.paste_cpu_us : NAN;
        std::printf("%5d %-7s | %8s %6s | %8s %6s | %8s %8s %5s | %8s %8s %5s\n", r.nodes, mode,
                    fig(d.paced_bytes, 2).c_str(), fig(fb, 2).c_str(),
                    fig(d.paste_bytes, 2).c_str(), fig(fpb, 2).c_str(),
                    fig(d.paced_cpu_us, 1).c_str(), fig(fc, 1).c_str(),
                    ratio(d.paced_cpu_us, fc).c_str(), fig(d.paste_cpu_us, 2).c_str(),
                    fig(fpc, 2).c_str(), ratio(d.paste_cpu_us, fpc).c_str());
    });
}

// Where a paste's processor time goes: the node it was typed on, and each node that showed it.
void paste_split_table(const std::vector<size_row>& rows) {
    std::printf(
        "\nA paste's processor time in microseconds (the median of the pastes) and wake-ups\n"
        "(context switches, on average): on the typing node, and on each receiving node\n\n");
    std::printf("%5s %-7s | %8s %8s %5s | %6s %6s | %8s %8s %5s | %6s %6s\n", "nodes", "door",
                "typist", "floor", "x", "wakes", "floor", "receiver", "floor", "x", "wakes",
                "floor");
    each_door_row(rows, [&](const size_row& r, const char* mode, const chat_figures& d,
                            const chat_figures& f) {
        if (!d.typed) return;
        auto floor = [&](double v) { return f.typed ? v : NAN; };
        std::printf(
            "%5d %-7s | %8s %8s %5s | %6s %6s | %8s %8s %5s | %6s %6s\n", r.nodes, mode,
            fig(d.paste_typist_us, 0).c_str(), fig(floor(f.paste_typist_us), 0).c_str(),
            ratio(d.paste_typist_us, floor(f.paste_typist_us)).c_str(),
            fig(d.paste_typist_wakes, 2).c_str(), fig(floor(f.paste_typist_wakes), 2).c_str(),
            fig(d.paste_shower_us, 0).c_str(), fig(floor(f.paste_shower_us), 0).c_str(),
            ratio(d.paste_shower_us, floor(f.paste_shower_us)).c_str(),
            fig(d.paste_shower_wakes, 2).c_str(), fig(floor(f.paste_shower_wakes), 2).c_str());
    });
}

void idle_table(const std::vector<size_row>& rows, const chat_plan& plan) {
    if (plan.idle_seconds <= 0) return;
    std::printf(
        "\nIdle over %.0f s: wake-ups (voluntary and involuntary context switches) per node and\n"
        "minute, the average and the node that woke most (and its number); processor per node\n"
        "in %% of one processor. The floor waits as long as the door did between wake-ups "
        "(cap).\n\n",
        plan.idle_seconds);
    std::printf("%5s %-7s | %8s %8s %5s | %8s %8s | %9s %9s\n", "nodes", "door", "wake/min", "most",
                "node", "floor", "cap ms", "cpu %", "floor %");
    each_door_row(
        rows, [&](const size_row& r, const char* mode, const chat_figures& d, const chat_figures&) {
            if (!d.idled) return;
            const chat_figures& f = r.floor;
            std::string busiest = d.idle_busiest ? std::to_string(d.idle_busiest) : "-";
            std::printf("%5d %-7s | %8s %8s %5s | %8s %8d | %9s %9s\n", r.nodes, mode,
                        fig(d.idle_wakeups, 1).c_str(), fig(d.idle_wakeups_max, 1).c_str(),
                        busiest.c_str(), fig(f.idled ? f.idle_wakeups : NAN, 1).c_str(),
                        r.floor_cap_ms, fig(d.idle_cpu_percent, 4).c_str(),
                        fig(f.idled ? f.idle_cpu_percent : NAN, 4).c_str());
        });
}

void display_table(const display_figures& d, int kib) {
    if (!d.measured) return;
    std::printf(
        "\nA %d KiB display file (%.0f bytes, plain text with a colour code every 8 lines) shown\n"
        "by the door onto its console terminal, against cat onto the same kind of terminal\n\n",
        kib, d.file_bytes);
    std::printf("%8s | %11s %11s %7s | %9s %9s %5s\n", "", "bytes", "cat", "x size", "ms", "cat ms",
                "x");
    std::printf("%8s | %11s %11s %7s | %9s %9s %5s\n", "door", fig(d.door_bytes, 0).c_str(),
                fig(d.cat_bytes, 0).c_str(), ratio(d.door_bytes, d.file_bytes).c_str(),
                fig(d.door_ms, 1).c_str(), fig(d.cat_ms, 1).c_str(),
                ratio(d.door_ms, d.cat_ms).c_str());
}

}  // namespace

void print_tables(const std::vector<size_row>& rows, const chat_plan& plan,
                  const display_figures& display, int display_kib) {
    std::printf(
        "\ndoor console: LOCAL mode, the sysop's screen on the node's terminal; door caller: a\n"
        "door session, the caller on standard input and output, the sysop's screen headless\n");
    if (std::any_of(rows.begin(), rows.end(), has_versus))
        std::printf("door versus: the --versus build's nodes as console, in the same turns\n");
    latency_table(rows, plan);
    cost_table(rows);
    paste_split_table(rows);
    idle_table(rows, plan);
    display_table(display, display_kib);
}

}  // namespace chatbench
