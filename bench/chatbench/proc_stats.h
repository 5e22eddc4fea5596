// What the kernel counts for a process: processor time and context switches (each switch
// away is one sleep or one preemption, so a sleeping process's count is its wake-ups).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace chatbench {

// Processor time of a process so far, in milliseconds.
double cpu_ms(pid_t pid);
// Voluntary plus involuntary context switches of a process so far.
uint64_t context_switches(pid_t pid);

// The sums of both over a set of processes.
struct proc_sample {
    double cpu_ms = 0;
    uint64_t switches = 0;
};
proc_sample sample(const std::vector<pid_t>& pids);

// The p-quantile (0 < p <= 1) of `v`, nearest rank; NaN for none.
double percentile(std::vector<double> v, double p);
// The median of `v`; NaN for none.
double median(std::vector<double> v);

}  // namespace chatbench
