/*
 * Credit is settled only when a caller asks, from the time it passes in; no timer runs. pacer_take
 * stores the settled credit, while pacer_wait_ms does the same sum on copies, so asking changes
 * nothing. The limiter's window opens with a line's arrival, not on a fixed second.
 */
#include "pcbboard/irc_pacing.h"

#include <algorithm>

namespace pcbboard {

namespace {

constexpr std::chrono::seconds one_second{1};

int ms_until(irc_time when, irc_time now) {
    if (when <= now) return 0;
    // Rounded up, so a caller that sleeps this long does not wake early: 0.4 ms gives 1, not 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return int(std::min<long long>(ms, 1 << 30));
}

// Adds the credit that time has earned since it was last below the burst.
void refill(const send_pacer& p, int& credit, irc_time& next_credit, irc_time now) {
    while (credit < p.burst && now >= next_credit) {
        ++credit;
        next_credit += p.interval;
    }
}

}  // namespace

void pacer_restart(send_pacer& p, irc_time now) {
    p.credit = p.burst;
    p.next_credit = now;
}

bool pacer_push(send_pacer& p, std::string line) {
    if (p.queue.size() >= p.queue_max) {
        ++p.lost;
        return false;
    }
    p.queue.push_back(std::move(line));
    return true;
}

std::optional<std::string> pacer_take(send_pacer& p, irc_time now) {
    if (p.queue.empty()) return std::nullopt;
    refill(p, p.credit, p.next_credit, now);
    if (p.credit <= 0) return std::nullopt;
    // refill leaves next_credit behind once credit is full, so the interval starts at this take;
    // otherwise idle time would earn extra lines. With burst 5 and 2 s, five lines leave at 0 s,
    // the sixth at 2 s.
    if (p.credit == p.burst) p.next_credit = now + p.interval;
    --p.credit;
    std::string line = std::move(p.queue.front());
    p.queue.pop_front();
    return line;
}

int pacer_wait_ms(const send_pacer& p, irc_time now) {
    if (p.queue.empty()) return -1;
    int credit = p.credit;
    irc_time next_credit = p.next_credit;
    refill(p, credit, next_credit, now);
    return credit > 0 ? 0 : ms_until(next_credit, now);
}

bool limiter_admit(show_limiter& l, irc_time now) {
    if (now >= l.window_start + one_second) {
        // skipped stays, but a new window puts off its report by another second; take the count
        // before admitting a line.
        l.window_start = now;
        l.shown = 0;
    }
    if (l.shown < l.per_second) {
        ++l.shown;
        return true;
    }
    ++l.skipped;
    return false;
}

uint64_t limiter_take_skipped(show_limiter& l, irc_time now) {
    if (l.skipped == 0 || now < l.window_start + one_second) return 0;
    uint64_t n = l.skipped;
    l.skipped = 0;
    return n;
}

int limiter_wait_ms(const show_limiter& l, irc_time now) {
    if (l.skipped == 0) return -1;
    return ms_until(l.window_start + one_second, now);
}

}  // namespace pcbboard
