// The relay's paces on a clock the test sets: a burst of lines, then one each interval,
// in order, with a queue that refuses and counts what does not fit; and lines from IRC
// shown at most so many a second, the rest counted once that second is over.
#include "pcbboard/irc_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcbboard {
namespace {

using std::chrono::milliseconds;

TEST(IrcPacingTest, ABurstThenOneLineEachInterval) {
    const irc_time t0{std::chrono::hours(1)};
    send_pacer p;
    p.queue_max = 8;
    pacer_restart(p, t0);
    EXPECT_EQ(pacer_wait_ms(p, t0), -1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pacer_push(p, "line " + std::to_string(i)), i < 8) << i;
    EXPECT_EQ(p.lost, 2u);

    std::vector<std::string> sent;
    for (int i = 0; i < 8; ++i)
        if (auto l = pacer_take(p, t0)) sent.push_back(*l);
    EXPECT_EQ(sent.size(), 5u) << "the burst";
    EXPECT_EQ(pacer_wait_ms(p, t0), 2000);
    EXPECT_FALSE(pacer_take(p, t0 + milliseconds(1999)));
    EXPECT_EQ(pacer_wait_ms(p, t0 + milliseconds(1500)), 500);
    auto l = pacer_take(p, t0 + milliseconds(2000));
    ASSERT_TRUE(l);
    sent.push_back(*l);
    EXPECT_FALSE(pacer_take(p, t0 + milliseconds(2500)));
    // A long pause earns the burst again, never more.
    for (int i = 8; i < 20; ++i)
        pacer_push(p, "line " + std::to_string(i));
    const irc_time later = t0 + std::chrono::minutes(5);
    int at_once = 0;
    while (auto m = pacer_take(p, later)) {
        sent.push_back(*m);
        ++at_once;
    }
    EXPECT_EQ(at_once, 5);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_LT(std::stoi(sent[i - 1].substr(5)), std::stoi(sent[i].substr(5))) << "in order";

    // A new connection starts with the whole burst.
    while (pacer_push(p, "more")) {
    }
    pacer_restart(p, later + milliseconds(1));
    int after_restart = 0;
    while (pacer_take(p, later + milliseconds(1)))
        ++after_restart;
    EXPECT_EQ(after_restart, 5);
}

TEST(IrcPacingTest, AFloodIsShownInPartAndCounted) {
    const irc_time t0{std::chrono::hours(1)};
    show_limiter l;
    l.per_second = 5;
    int shown = 0;
    for (int i = 0; i < 1000; ++i)
        shown += limiter_admit(l, t0 + milliseconds(i / 20));
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(limiter_take_skipped(l, t0 + milliseconds(900)), 0u) << "the second is not over";
    EXPECT_EQ(limiter_wait_ms(l, t0 + milliseconds(900)), 100);
    EXPECT_EQ(limiter_take_skipped(l, t0 + milliseconds(1000)), 995u);
    EXPECT_EQ(limiter_take_skipped(l, t0 + milliseconds(1000)), 0u) << "counted once";
    EXPECT_EQ(limiter_wait_ms(l, t0 + milliseconds(1000)), -1);
    // The next second shows lines again.
    EXPECT_TRUE(limiter_admit(l, t0 + milliseconds(1001)));
    // Lines a second apart, at one a second, are never skipped.
    show_limiter slow;
    slow.per_second = 1;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(limiter_admit(slow, t0 + milliseconds(1000 * i + 1)));
}

}  // namespace
}  // namespace pcbboard
