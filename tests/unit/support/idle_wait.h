// Test support for the platform's idle wait on the real clock: how long one
// wait took, and waiting until nothing is left pending that would end one.
#pragma once

#include <chrono>

#include "platform/wait.h"

namespace mardux::testing {

// How long one idle_wait(max_ms) took.
inline std::chrono::milliseconds timed_wait(int max_ms) {
    const auto start = std::chrono::steady_clock::now();
    pc::idle_wait(max_ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// True once a wait of 50 ms runs its full length: nothing wakes it any more.
inline bool settles() {
    for (int i = 0; i < 40; ++i)
        if (timed_wait(50) >= std::chrono::milliseconds(50)) return true;
    return false;
}

}  // namespace mardux::testing
