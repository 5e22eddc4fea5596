// Processor time and bytes are counted over each phase as a whole, so what a node spends
// between keys (its wake-ups, a redraw) is part of what a key costs.
#include "chatbench/chat_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "chatbench/proc_stats.h"

namespace chatbench {

namespace {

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

void paced(std::vector<node_pty>& nodes, const chat_plan& plan, chat_figures& f) {
    const double receivers = double(nodes.size() - 1);
    proc_sample before = sample(pids_of(nodes));
    uint64_t bytes_before = received_bytes(nodes);
    int typed = 0;
    for (int i = 0; i < plan.keys; ++i) {
        char c = key_alphabet[i % 26];
        std::vector<double> at(nodes.size(), -1);
        size_t waiting = nodes.size() - 1;
        auto t0 = steady::now();
        if (write(nodes[0].master, &c, 1) != 1) break;
        ++typed;
        while (waiting > 0 && ms_since(t0) < key_timeout_ms) {
            bool any = pump(nodes, 20, [&](size_t k, const std::string& t) {
                if (k == 0 || at[k] >= 0 || t.find(c) == std::string::npos) return;
                at[k] = ms_since(t0);
                --waiting;
            });
            if (!any) break;
        }
        if (waiting > 0) {
            if (++f.paced_lost <= 3) report_missing(nodes, at, "a paced key");
            wait_quiet(nodes, 200, 2000);  // let a late key land before the next is typed
            continue;
        }
        f.paced_ms.push_back(*std::max_element(at.begin() + 1, at.end()));
    }
    wait_quiet(nodes, 300, 5000);
    proc_sample after = sample(pids_of(nodes));
    double relayed = double(typed) * receivers;
    if (relayed > 0) {
        f.paced_bytes = double(received_bytes(nodes) - bytes_before) / relayed;
        f.paced_cpu_us = (after.cpu_ms - before.cpu_ms) * 1000.0 / relayed;
    }
}

void pastes(std::vector<node_pty>& nodes, const chat_plan& plan, chat_figures& f) {
    const double receivers = double(nodes.size() - 1);
    std::string text;
    while (int(text.size()) < plan.paste_keys - 1)
        text += paste_words;
    text.resize(size_t(plan.paste_keys - 1));
    text += paste_end;

    proc_sample before = sample(pids_of(nodes));
    uint64_t bytes_before = received_bytes(nodes);
    int done = 0;
    for (int p = 0; p < plan.pastes; ++p) {
        std::vector<double> at(nodes.size(), -1);
        size_t waiting = nodes.size() - 1;
        auto t0 = steady::now();
        size_t put = 0;
        while (put < text.size()) {  // the terminal takes it in one write unless it is full
            ssize_t w = write(nodes[0].master, text.data() + put, text.size() - put);
            if (w > 0) put += size_t(w);
            if (w <= 0) pump(nodes, 1, nullptr);
            if (ms_since(t0) > paste_timeout_ms) break;
        }
        ++done;
        while (waiting > 0 && ms_since(t0) < paste_timeout_ms) {
            bool any = pump(nodes, 20, [&](size_t k, const std::string& t) {
                if (k == 0 || at[k] >= 0 || t.find(paste_end) == std::string::npos) return;
                at[k] = ms_since(t0);
                --waiting;
            });
            if (!any) break;
        }
        if (waiting > 0) {
            ++f.paste_lost;
            report_missing(nodes, at, "a paste's last key");
        } else {
            f.paste_ms.push_back(*std::max_element(at.begin() + 1, at.end()));
        }
        wait_quiet(nodes, 300, 10000);
    }
    proc_sample after = sample(pids_of(nodes));
    double relayed = double(done) * double(text.size()) * receivers;
    if (relayed > 0) {
        f.paste_bytes = double(received_bytes(nodes) - bytes_before) / relayed;
        f.paste_cpu_us = (after.cpu_ms - before.cpu_ms) * 1000.0 / relayed;
    }
}

void idle(std::vector<node_pty>& nodes, const chat_plan& plan, chat_figures& f) {
    wait_quiet(nodes, 500, 5000);
    std::vector<proc_sample> before;
    for (const node_pty& n : nodes)
        before.push_back(sample({n.pid}));
    auto t0 = steady::now();
    while (ms_since(t0) < plan.idle_seconds * 1000)
        if (!pump(nodes, 200, nullptr)) break;
    double seconds = ms_since(t0) / 1000.0;
    double cpu = 0, wakeups = 0, most = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        proc_sample now = sample({nodes[i].pid});
        double w = double(now.switches - before[i].switches);
        cpu += now.cpu_ms - before[i].cpu_ms;
        wakeups += w;
        most = std::max(most, w);
    }
    double n = double(nodes.size());
    f.idle_seconds = seconds;
    f.idle_wakeups = wakeups / n * 60.0 / seconds;
    f.idle_wakeups_max = most * 60.0 / seconds;
    f.idle_cpu_percent = 100.0 * cpu / (seconds * 1000.0) / n;
}

}  // namespace

void measure_chat(std::vector<node_pty>& nodes, const chat_plan& plan, chat_figures& f) {
    paced(nodes, plan, f);
    pastes(nodes, plan, f);
    if (plan.idle_seconds > 0) idle(nodes, plan, f);
    f.measured = true;
}

}  // namespace chatbench
