// Reads /proc: schedstat's nanoseconds where the kernel keeps them (clock ticks are 10 ms,
// far too coarse for a few keys), the stat file's ticks otherwise.
#include "chatbench/proc_stats.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace chatbench {

// Turns the kernel's running totals for processes into sums that a caller can subtract, and picks
// ranks from lists of results. sample adds both counters over its processes, so two samples of the
// same processes give the cost of what ran between them. percentile sorts its list, which is why
// the lists are passed by value.
double cpu_ms(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream sched(dir + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns && ns > 0) return double(ns) / 1e6;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may itself hold blanks and brackets, so fields are counted from the last
    // bracket; the first one after it is field 3.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return NAN;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

uint64_t context_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    uint64_t total = 0;
    while (status >> key) {
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            uint64_t v = 0;
            status >> v;
            total += v;
        }
    }
    return total;
}

proc_sample sample(const std::vector<pid_t>& pids) {
    proc_sample s;
    for (pid_t p : pids) {
        double c = cpu_ms(p);
        // A process that is gone gives NaN, which would spoil the sum.
        if (!std::isnan(c)) s.cpu_ms += c;
        s.switches += context_switches(p);
    }
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // For p = 0.5 and 4 values this is rank 2, the lower middle one, not a mean.
    size_t i = size_t(std::ceil(p * double(v.size())));
    return v[i == 0 ? 0 : std::min(i, v.size()) - 1];
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

}  // namespace chatbench
