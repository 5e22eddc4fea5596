// The relay's two paces. Lines for the server leave in order at the pace that servers'
// flood control accepts (a burst, then one line per interval), queued meanwhile up to a
// limit, with a count of those refused. Lines from IRC are shown on the board at most so
// many a second, the rest counted, so a flood in the channel cannot bury the chat. Both
// take the time from their callers, so the tests set it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace pcbboard {

using irc_clock = std::chrono::steady_clock;
using irc_time = irc_clock::time_point;

struct send_pacer {
    int burst = 5;                             // lines that may leave at once
    std::chrono::milliseconds interval{2000};  // then one line each interval
    size_t queue_max = 100;                    // lines held; more are lost
    int credit = 5;                            // lines that may leave now
    irc_time next_credit{};                    // when credit grows, below burst
    std::deque<std::string> queue;             // in the order pushed
    uint64_t lost = 0;                         // lines refused since it was last cleared
};

// Gives the pacer its whole burst again (a new connection: the server counts afresh).
void pacer_restart(send_pacer& p, irc_time now);
// Queues a line; false, and counted in lost, when the queue is full.
bool pacer_push(send_pacer& p, std::string line);
// The next line, taken off the queue, when the pace lets it leave now.
std::optional<std::string> pacer_take(send_pacer& p, irc_time now);
// Milliseconds until pacer_take gives a line; -1 with nothing queued.
int pacer_wait_ms(const send_pacer& p, irc_time now);

struct show_limiter {
    int per_second = 5;       // lines shown in one second at most
    irc_time window_start{};  // the second being counted
    int shown = 0;            // lines shown in it
    uint64_t skipped = 0;     // lines not shown since the count was last taken
};

// Whether a line that comes now is shown; otherwise it is counted as skipped.
bool limiter_admit(show_limiter& l, irc_time now);
// The lines skipped, once the second in which they came is over (then the count starts
// again); 0 before that or when none were.
uint64_t limiter_take_skipped(show_limiter& l, irc_time now);
// Milliseconds until a count of skipped lines is due; -1 when none is.
int limiter_wait_ms(const show_limiter& l, irc_time now);

}  // namespace pcbboard
