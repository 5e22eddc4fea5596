// Processor time and bytes are counted over each phase as a whole, so what a node spends
// between keys (its wake-ups, a redraw) is part of what a key costs.
#include "chatbench/chat_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "chatbench/proc_stats.h"

namespace chatbench {

namespace {

// Measures how long a key typed on node 0 takes to reach the other nodes' terminals, what that
// costs, and what the nodes spend when nothing is typed. Processor time, context switches and
// bytes are running totals, so each phase takes a baseline, drives the nodes through their
// terminals and divides the difference at the end. Latencies come from pump's callback, which sees
// new text as it arrives. Output has to settle between steps, or late text would be taken for the
// next one.
constexpr int key_timeout_ms = 3000;
constexpr int paste_timeout_ms = 30000;
constexpr const char* key_alphabet = "abcdefghijklmnopqrstuvwxyz";
// The paste is plain text, words and blanks, and ends in a key nothing else shows.
constexpr const char* paste_words = "the quick brown fox jumps over the lazy dog ";
constexpr char paste_end = '~';

std::vector<pid_t> pids_of(const std::vector<node_pty>& nodes) {
    std::vector<pid_t> p;
    for (const node_pty& n : nodes)
        p.push_back(n.pid);
    return p;
}

uint64_t received_bytes(const std::vector<node_pty>& nodes) {
    uint64_t b = 0;
    for (size_t i = 1; i < nodes.size(); ++i)
        b += nodes[i].bytes;
    return b;
}

void report_missing(const std::vector<node_pty>& nodes, const std::vector<double>& at,
                    const char* what) {
    for (size_t k = 1; k < nodes.size(); ++k)
        if (at[k] < 0) {
            const std::string& t = nodes[k].text;
            std::fprintf(stderr, "chat_bench: %s not shown on node %zu; it last showed: %s\n", what,
                         k + 1, t.substr(t.size() > 60 ? t.size() - 60 : 0).c_str());
            return;
        }
}

// One paced key on `nodes`: false when it was not shown everywhere in time.
bool paced_key(std::vector<node_pty>& nodes, char c, chat_figures& f) {
    std::vector<double> at(nodes.size(), -1);
    size_t waiting = nodes.size() - 1;
    auto t0 = steady::now();
    if (write(nodes[0].master, &c, 1) != 1) return false;
    // The typist's own terminal is read once the key is shown everywhere, so that reading
    // its echo never delays seeing the others.
    while (waiting > 0 && ms_since(t0) < key_timeout_ms) {
        bool any = pump(
            nodes, 20,
            [&](size_t k, const std::string& t) {
                if (at[k] >= 0 || t.find(c) == std::string::npos) return;
                at[k] = ms_since(t0);
                --waiting;
            },
            1);
        if (!any) break;
    }
    pump(nodes, 0, nullptr);
    if (waiting > 0) {
        if (++f.paced_lost <= 3) report_missing(nodes, at, "a paced key");
        wait_quiet(nodes, 200, 2000);  // let a late key land before the next is typed
        return true;
    }
    f.paced_ms.push_back(*std::max_element(at.begin() + 1, at.end()));
    return true;
}

// One paste on `nodes`, timed until its last key is shown everywhere.
void paste(std::vector<node_pty>& nodes, const std::string& text, paste_figures& f) {
    std::vector<double> at(nodes.size(), -1);
    size_t waiting = nodes.size() - 1;
    auto t0 = steady::now();
    size_t put = 0;
    while (put < text.size() && ms_since(t0) < paste_timeout_ms) {
        // The terminal takes it in one write unless its input queue is full.
        ssize_t w = write(nodes[0].master, text.data() + put, text.size() - put);
        if (w > 0)
            put += size_t(w);
        else
            pump(nodes, 1, nullptr);
    }
    while (waiting > 0 && ms_since(t0) < paste_timeout_ms) {
        bool any = pump(nodes, 20, [&](size_t k, const std::string& t) {
            if (k == 0 || at[k] >= 0 || t.find(paste_end) == std::string::npos) return;
            at[k] = ms_since(t0);
            --waiting;
        });
        if (!any) break;
    }
    if (waiting > 0) {
        ++f.lost;
        report_missing(nodes, at, "a paste's last key");
    } else {
        f.ms.push_back(*std::max_element(at.begin() + 1, at.end()));
    }
    wait_quiet(nodes, 200, 10000);
}

// Each paste's processor time: all nodes' per relayed key, the typist's, and each receiver's.
struct paste_costs {
    std::vector<double> cpu, typist, shower;
};

// Bytes and processor time of one cluster over a phase, the typist (node 0) and the
// receiving nodes apart.
struct phase_count {
    proc_sample typist, showers;
    uint64_t bytes = 0;
    explicit phase_count(const std::vector<node_pty>& nodes)
        : typist(sample({nodes[0].pid})),
          showers(sample(showers_of(nodes))),
          bytes(received_bytes(nodes)) {}
    static std::vector<pid_t> showers_of(const std::vector<node_pty>& nodes) {
        std::vector<pid_t> p = pids_of(nodes);
        p.erase(p.begin());
        return p;
    }
    // Bytes on each receiving terminal and all nodes' processor time, per relayed key:
    // `keys` typed, each shown on every other node.
    // The typing node's processor time per key typed, and each receiving node's.
    struct per_key {
        double bytes = NAN, cpu_us = NAN, typist_us = NAN, shower_us = NAN;
    };
    per_key per_relayed_key(const std::vector<node_pty>& nodes, double keys) const {
        const double others = double(nodes.size() - 1);
        double relayed = keys * others;
        if (relayed <= 0) return {};
        proc_sample t = sample({nodes[0].pid}), s = sample(showers_of(nodes));
        const double typist_us = (t.cpu_ms - typist.cpu_ms) * 1000.0;
        const double showers_us = (s.cpu_ms - showers.cpu_ms) * 1000.0;
        return {double(received_bytes(nodes) - bytes) / relayed, (typist_us + showers_us) / relayed,
                typist_us / keys, showers_us / relayed};
    }
    // One paste's processor time, from this count taken just before it.
    void one_paste(const std::vector<node_pty>& nodes, double keys, paste_costs& c) const {
        if (nodes.size() < 2) return;
        proc_sample t = sample({nodes[0].pid}), s = sample(showers_of(nodes));
        const double typist_us = (t.cpu_ms - typist.cpu_ms) * 1000.0;
        const double showers_us = (s.cpu_ms - showers.cpu_ms) * 1000.0;
        const double others = double(nodes.size() - 1);
        c.cpu.push_back((typist_us + showers_us) / (keys * others));
        c.typist.push_back(typist_us);
        c.shower.push_back(showers_us / others);
    }
    // Per paste: the typist's wake-ups, and each receiver's.
    void wakes(const std::vector<node_pty>& nodes, int pastes, paste_figures& f) const {
        if (pastes <= 0 || nodes.size() < 2) return;
        proc_sample t = sample({nodes[0].pid}), s = sample(showers_of(nodes));
        double per = double(pastes), each = per * double(nodes.size() - 1);
        f.typist_wakes = double(t.switches - typist.switches) / per;
        f.shower_wakes = double(s.switches - showers.switches) / each;
    }
};

}  // namespace

void measure_idle(std::vector<node_pty>& nodes, double seconds, chat_figures& f) {
    wait_quiet(nodes, 500, 5000);
    std::vector<proc_sample> before;
    for (const node_pty& n : nodes)
        before.push_back(sample({n.pid}));
    auto t0 = steady::now();
    // Keeps reading while it waits, because a node blocked on a full terminal would look idle.
    while (ms_since(t0) < seconds * 1000)
        if (!pump(nodes, 200, nullptr)) break;
    double elapsed = ms_since(t0) / 1000.0;
    double cpu = 0, wakeups = 0, most = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        proc_sample now = sample({nodes[i].pid});
        double w = double(now.switches - before[i].switches);
        cpu += now.cpu_ms - before[i].cpu_ms;
        wakeups += w;
        if (w > most) {
            most = w;
            f.idle_busiest = int(i + 1);
        }
    }
    double n = double(nodes.size());
    f.idle_seconds = elapsed;
    // Scaled to one minute: 4 nodes with 120 switches together in 30 s give 60 per node and
    // minute.
    f.idle_wakeups = wakeups / n * 60.0 / elapsed;
    f.idle_wakeups_max = most * 60.0 / elapsed;
    f.idle_cpu_percent = 100.0 * cpu / (elapsed * 1000.0) / n;
    f.idled = true;
}

namespace {

// `count` pastes of `keys` keys each, by turns between the clusters, into `which` of each
// cluster's figures.
void measure_pastes(const std::vector<cluster>& clusters, int count, int keys,
                    paste_figures chat_figures::*which) {
    if (count <= 0 || keys <= 0) return;
    std::string text;
    while (int(text.size()) < keys - 1)
        text += paste_words;
    text.resize(size_t(keys - 1));
    text += paste_end;
    std::vector<phase_count> counts;
    for (const cluster& c : clusters)
        counts.emplace_back(*c.nodes);
    std::vector<paste_costs> costs(clusters.size());
    for (int p = 0; p < count; ++p)
        for (size_t k = 0; k < clusters.size(); ++k) {
            const phase_count before(*clusters[k].nodes);
            paste(*clusters[k].nodes, text, clusters[k].figures->*which);
            before.one_paste(*clusters[k].nodes, double(text.size()), costs[k]);
        }
    for (size_t k = 0; k < clusters.size(); ++k) {
        paste_figures& f = clusters[k].figures->*which;
        f.keys = keys;
        counts[k].wakes(*clusters[k].nodes, count, f);
        f.bytes = counts[k]
                      .per_relayed_key(*clusters[k].nodes, double(count) * double(text.size()))
                      .bytes;
        f.cpu_us = median(costs[k].cpu);
        f.typist_us = median(costs[k].typist);
        f.shower_us = median(costs[k].shower);
    }
}

}  // namespace

void measure_typing(const std::vector<cluster>& clusters, const chat_plan& plan) {
    std::vector<phase_count> counts;
    for (const cluster& c : clusters)
        counts.emplace_back(*c.nodes);
    std::vector<int> typed(clusters.size());
    for (int i = 0; i < plan.keys; ++i)
        for (size_t k = 0; k < clusters.size(); ++k)
            if (paced_key(*clusters[k].nodes, key_alphabet[i % 26], *clusters[k].figures))
                ++typed[k];
    for (size_t k = 0; k < clusters.size(); ++k) {
        wait_quiet(*clusters[k].nodes, 300, 5000);
        const phase_count::per_key c = counts[k].per_relayed_key(*clusters[k].nodes, typed[k]);
        chat_figures& f = *clusters[k].figures;
        f.paced_bytes = c.bytes;
        f.paced_cpu_us = c.cpu_us;
        f.paced_typist_us = c.typist_us;
        f.paced_shower_us = c.shower_us;
    }
    measure_pastes(clusters, plan.pastes, plan.paste_keys, &chat_figures::paste);
    measure_pastes(clusters, plan.long_pastes, plan.long_paste_keys, &chat_figures::long_paste);
    for (const cluster& c : clusters)
        c.figures->typed = true;
}

}  // namespace chatbench
