// Every figure is printed as the median of the runs and, in brackets, the smallest and the
// largest run; a ratio is taken within each run (door and floor typed into by turns there)
// and then summed up the same way. A figure that could not be measured prints as "-", and
// so does every ratio built on it.
#include "chatbench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "chatbench/proc_stats.h"

namespace chatbench {

namespace {

// `n` counts the figures that went in; with n == 0 the other three stay NaN, which fig prints as
// "-".
struct spread {
    double mid = NAN, lo = NAN, hi = NAN;
    size_t n = 0;
};

// The median of the figures that were measured (the mean of the middle two of an even
// count) and their range.
spread spread_of(std::vector<double> v) {
    // NaN and infinity go first: they mean "not measured", and a NaN would also break the ordering
    // std::sort depends on.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }),
            v.end());
    spread s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // For 1, 2, 3 and 10, h is 2 and the median (2 + 3) / 2 = 2.5, with a range of 1 to 10. For
    // three values h is 1, the middle one.
    const size_t h = v.size() / 2;
    s.mid = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    s.lo = v.front();
    s.hi = v.back();
    return s;
}

// The one place where a missing figure becomes "-", so callers can pass NaN through without
// testing it.
std::string fig(double v, int decimals) {
    if (!std::isfinite(v)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// A single run has no range, so its figure stands without brackets. With more runs and two
// decimals a cell looks like "2.50 [1.00-10.00]".
std::string cell(const spread& s, int decimals) {
    if (s.n == 0) return "-";
    if (s.n == 1) return fig(s.mid, decimals);
    return fig(s.mid, decimals) + " [" + fig(s.lo, decimals) + "-" + fig(s.hi, decimals) + "]";
}

using figure = std::function<double(const chat_figures&)>;

// Judges the door's half only. A run in which the floor was not typed into still counts for the
// door's column, and the functions that need the floor test `floor.typed` themselves.
bool measured(const compared& c) {
    return c.door.note.empty() && c.door.typed;
}

// `f` reduces a run to one number, and the spread is taken over those, so each run weighs the same
// however many keys it held.
spread door_spread(const bench_row& r, const figure& f) {
    std::vector<double> v;
    for (const compared& c : r.runs)
        if (measured(c)) v.push_back(f(c.door));
    return spread_of(v);
}

// Runs without a measured door are left out here too, so the floor's column doesn't draw on runs
// the door's column lacks.
spread floor_spread(const bench_row& r, const figure& f) {
    std::vector<double> v;
    for (const compared& c : r.runs)
        if (measured(c) && c.floor.typed) v.push_back(f(c.floor));
    return spread_of(v);
}

// Dividing inside each run keeps together what was measured under the same conditions, so the
// result can differ from the quotient of the two medians. Door 2, 9, 10 against floor 1, 3, 5
// gives ratios 2, 3, 2 and a median of 2, while the medians alone would give 9 / 3 = 3.
spread ratio_spread(const bench_row& r, const figure& f) {
    std::vector<double> v;
    for (const compared& c : r.runs) {
        if (!measured(c) || !c.floor.typed) continue;
        const double d = f(c.door), fl = f(c.floor);
        // A floor of 0 has no ratio; such a run is dropped from this column but stays in the
        // door's and the floor's.
        if (std::isfinite(d) && std::isfinite(fl) && fl > 0) v.push_back(d / fl);
    }
    return spread_of(v);
}

// Why a row has no figures: the first run's note, when no run measured any.
std::string row_note(const bench_row& r) {
    // One measured run is enough for an empty result, which callers take as "print the figures";
    // notes of other runs are then not shown.
    for (const compared& c : r.runs)
        if (measured(c)) return "";
    for (const compared& c : r.runs)
        if (!c.door.note.empty()) return c.door.note;
    // Reached when there are no runs at all, or when the door was not typed into and left no note.
    return "not measured";
}

// One figure of door and floor, and their ratio, for every row; `lost` adds the keys or
// pastes some node did not show in time, over all runs, door then floor.
void figure_table(const std::vector<bench_row>& rows, const std::string& title, const figure& f,
                  int decimals, const std::function<int(const chat_figures&)>& lost = nullptr) {
    // The widths in the heading's format and in the row's format below must be changed together,
    // or the columns no longer line up.
    std::printf("\n%s\n\n", title.c_str());
    std::printf("%5s %-7s | %-25s | %-25s | %-17s%s\n", "nodes", "door", "door", "floor",
                "x door/floor", lost ? " | lost" : "");
    for (const bench_row& r : rows) {
        const std::string note = row_note(r);
        // The note takes the place of all figures, so the reader sees why this row is empty.
        if (!note.empty()) {
            std::printf("%5d %-7s | %s\n", r.nodes, r.mode.c_str(), note.c_str());
            continue;
        }
        std::string lost_text;
        // An empty `lost` drops both the column's heading and its cells. Otherwise the counts are
        // summed, not averaged: 1 and 2 lost in two runs print as 3.
        if (lost) {
            int d = 0, fl = 0;
            for (const compared& c : r.runs) {
                if (!measured(c)) continue;
                d += lost(c.door);
                fl += lost(c.floor);
            }
            lost_text = " | " + std::to_string(d) + "/" + std::to_string(fl);
        }
        std::printf("%5d %-7s | %-25s | %-25s | %-17s%s\n", r.nodes, r.mode.c_str(),
                    cell(door_spread(r, f), decimals).c_str(),
                    cell(floor_spread(r, f), decimals).c_str(), cell(ratio_spread(r, f), 2).c_str(),
                    lost_text.c_str());
    }
}

// Bytes on each receiving terminal per key, and wake-ups per paste: medians of the runs.
void bytes_table(const std::vector<bench_row>& rows, const chat_plan& plan) {
    std::printf(
        "\nBytes written to each receiving terminal per key (paced, %d-key and %d-key pastes),\n"
        "and per %d-key paste the wake-ups (context switches) of the typing node and of each\n"
        "receiving node; door / floor, medians of the runs\n\n",
        plan.paste_keys, plan.long_paste_keys, plan.long_paste_keys);
    std::printf("%5s %-7s | %13s | %13s | %13s | %13s | %13s\n", "nodes", "door", "B paced",
                "B paste", "B long paste", "typist wakes", "recv wakes");
    // Gives the two medians without their ranges or a ratio; a side that was not measured shows as
    // "-" beside the other.
    auto pair = [&](const bench_row& r, const figure& f, int decimals) {
        return fig(door_spread(r, f).mid, decimals) + " / " + fig(floor_spread(r, f).mid, decimals);
    };
    for (const bench_row& r : rows) {
        // Rows without figures are simply left out here, since the figure tables printed before
        // have already given their note.
        if (!row_note(r).empty()) continue;
        std::printf("%5d %-7s | %13s | %13s | %13s | %13s | %13s\n", r.nodes, r.mode.c_str(),
                    pair(
                        r, [](const chat_figures& f) { return f.paced_bytes; }, 2)
                        .c_str(),
                    pair(
                        r, [](const chat_figures& f) { return f.paste.bytes; }, 2)
                        .c_str(),
                    pair(
                        r, [](const chat_figures& f) { return f.long_paste.bytes; }, 2)
                        .c_str(),
                    pair(
                        r, [](const chat_figures& f) { return f.long_paste.typist_wakes; }, 1)
                        .c_str(),
                    pair(
                        r, [](const chat_figures& f) { return f.long_paste.shower_wakes; }, 1)
                        .c_str());
    }
}

void idle_table(const std::vector<bench_row>& rows, const chat_plan& plan) {
    // A plan without an idle phase prints no heading either.
    if (plan.idle_seconds <= 0) return;
    std::printf(
        "\nIdle over %.0f s: wake-ups (voluntary and involuntary context switches) per node and\n"
        "minute, the average and (most) of the node that woke most; processor per node in %% of\n"
        "one processor. The floor waits as long as the door did between wake-ups (cap ms).\n\n",
        plan.idle_seconds);
    std::printf("%5s %-7s | %-21s | %-21s | %-21s | %6s | %-25s | %-25s\n", "nodes", "door",
                "wake/min", "most", "floor", "cap ms", "cpu %", "floor %");
    for (const bench_row& r : rows) {
        std::vector<double> wd, most, wf, cap, cd, cf;
        for (const compared& c : r.runs) {
            // Only `idled` is asked, not `measured`: the idle figures count even when nothing was
            // typed in that run.
            if (!c.door.idled) continue;
            wd.push_back(c.door.idle_wakeups);
            most.push_back(c.door.idle_wakeups_max);
            cd.push_back(c.door.idle_cpu_percent);
            // Taken before the floor is tested, so the cap column covers the same runs as the
            // door's columns. The floor's lists may be shorter, and if they are empty their cells
            // show "-".
            cap.push_back(c.floor_cap_ms);
            if (!c.floor.idled) continue;
            wf.push_back(c.floor.idle_wakeups);
            cf.push_back(c.floor.idle_cpu_percent);
        }
        // No run idled the door, so the row would hold nothing but dashes.
        if (wd.empty()) continue;
        std::printf("%5d %-7s | %-21s | %-21s | %-21s | %6s | %-25s | %-25s\n", r.nodes,
                    r.mode.c_str(), cell(spread_of(wd), 1).c_str(),
                    cell(spread_of(most), 1).c_str(), cell(spread_of(wf), 1).c_str(),
                    fig(spread_of(cap).mid, 0).c_str(), cell(spread_of(cd), 4).c_str(),
                    cell(spread_of(cf), 4).c_str());
    }
}

// `kib` serves only the heading; the size ratio is computed from the file's real length in
// `file_bytes`.
void display_table(const display_figures& d, int kib) {
    if (!d.measured) return;
    std::printf(
        "\nA %d KiB display file (%.0f bytes, plain text with a colour code every 8 lines) shown\n"
        "by the door onto its console terminal, against cat onto the same kind of terminal\n\n",
        kib, d.file_bytes);
    std::printf("%8s | %11s %11s %7s | %9s %9s %5s\n", "", "bytes", "cat", "x size", "ms", "cat ms",
                "x");
    // Yields "-" for a zero or negative divisor and also for NaN, since a comparison with NaN is
    // false.
    auto ratio = [](double a, double b) { return b > 0 ? fig(a / b, 2) : std::string("-"); };
    // The two ratios have different bases: "x size" is the door's bytes over the file's, while the
    // last column is the door's time over cat's.
    std::printf("%8s | %11s %11s %7s | %9s %9s %5s\n", "door", fig(d.door_bytes, 0).c_str(),
                fig(d.cat_bytes, 0).c_str(), ratio(d.door_bytes, d.file_bytes).c_str(),
                fig(d.door_ms, 1).c_str(), fig(d.cat_ms, 1).c_str(),
                ratio(d.door_ms, d.cat_ms).c_str());
}

}  // namespace

// Prints in a fixed order: key latency, paste latency, processor time, then bytes, idling and the
// display file. Each figure table gets a function that turns one run into one number; medians,
// ranges and ratios over the runs are made further down, so a new figure needs only another such
// function.
void print_tables(const std::vector<bench_row>& rows, const chat_plan& plan,
                  const display_figures& display, int display_kib) {
    std::printf(
        "\nEach figure: the median of %d runs [the smallest - the largest]; x: door / floor in\n"
        "each run, then the same. Door console: LOCAL mode, the sysop's screen on the node's\n"
        "terminal; the other doors are door sessions, the sysop's screen headless, with the\n"
        "caller on standard input and output (stdio, a raw terminal) or on a TCP socket\n"
        "(tcp: fd:N; telnet: telnet:fd:N; utf-8: telnet with ZULCHARSET=UTF-8), the floor then\n"
        "on a TCP socket too. versus: the --versus build's nodes as console, in the same turns.\n",
        plan.runs);
    // The quantile is taken over the keys of one run, and figure_table then takes the median over
    // the runs. With 200 keys shown in a run, nearest rank makes p99 the 198th smallest time. A
    // run without any gives NaN, which spread_of drops.
    auto p50 = [](const chat_figures& f) { return percentile(f.paced_ms, 0.5); };
    auto p99 = [](const chat_figures& f) { return percentile(f.paced_ms, 0.99); };
    auto paced_lost = [](const chat_figures& f) { return f.paced_lost; };
    figure_table(rows,
                 "Paced keys, p50 in ms until the last other node shows a key typed on node 1\n(" +
                     std::to_string(plan.keys) + " keys a run, each once the one before was shown)",
                 p50, 3, paced_lost);
    figure_table(rows, "Paced keys, p99 in ms (of the " + std::to_string(plan.keys) + " of a run)",
                 p99, 3, paced_lost);
    // A plan without pastes of this length skips the table rather than filling it with dashes.
    if (plan.pastes > 0)
        figure_table(
            rows,
            "Pastes of " + std::to_string(plan.paste_keys) +
                " keys in one write: ms until the last node shows the last key (median of " +
                std::to_string(plan.pastes) + " a run)",
            [](const chat_figures& f) { return median(f.paste.ms); }, 3,
            [](const chat_figures& f) { return f.paste.lost; });
    if (plan.long_pastes > 0)
        figure_table(
            rows,
            "Pastes of " + std::to_string(plan.long_paste_keys) +
                " keys: ms, the same (median of " + std::to_string(plan.long_pastes) + " a run)",
            [](const chat_figures& f) { return median(f.long_paste.ms); }, 3,
            [](const chat_figures& f) { return f.long_paste.lost; });
    // No `lost` function is passed from here on: the counts already stand in the latency tables.
    figure_table(
        rows,
        "Processor time of all nodes per relayed paced key (one key shown on one other "
        "node), us",
        [](const chat_figures& f) { return f.paced_cpu_us; }, 1);
    figure_table(
        rows, "The typing node's processor time per paced key, us",
        [](const chat_figures& f) { return f.paced_typist_us; }, 1);
    figure_table(
        rows, "Each receiving node's processor time per paced key, us",
        [](const chat_figures& f) { return f.paced_shower_us; }, 1);
    if (plan.pastes > 0)
        figure_table(
            rows,
            "A " + std::to_string(plan.paste_keys) +
                "-key paste: all nodes' processor time per relayed key, us (median of "
                "the pastes)",
            [](const chat_figures& f) { return f.paste.cpu_us; }, 2);
    if (plan.long_pastes > 0) {
        const std::string keys = std::to_string(plan.long_paste_keys);
        figure_table(
            rows,
            "A " + keys +
                "-key paste: all nodes' processor time per relayed key, us (median of "
                "the pastes)",
            [](const chat_figures& f) { return f.long_paste.cpu_us; }, 2);
        // The two tables that follow split the work of a long paste by role, in whole microseconds
        // per paste, where the one before gives the cost per relayed key over all nodes.
        figure_table(
            rows, "A " + keys + "-key paste: the typing node's processor time, us",
            [](const chat_figures& f) { return f.long_paste.typist_us; }, 0);
        figure_table(
            rows, "A " + keys + "-key paste: each receiving node's processor time, us",
            [](const chat_figures& f) { return f.long_paste.shower_us; }, 0);
    }
    bytes_table(rows, plan);
    // This table and the display table decide for themselves whether there is anything to print,
    // so they are called without a condition.
    idle_table(rows, plan);
    display_table(display, display_kib);
}

}  // namespace chatbench
