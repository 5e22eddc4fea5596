// The PC clock: the test clock's calendar and BIOS ticks, and the system
// clock against the C library's local time.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

class PlatformClock : public ::testing::Test {
  protected:
    // The test clock belongs to the whole process, so it is switched off even after a failed
    // assertion, or later tests would run on a frozen date.
    void TearDown() override { pc::test_clock_off(); }
};

// Fixed widths with leading zeros let a date be compared as one string, which also reads well in a
// failure message.
std::string text(const pc::date_time& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.hundredths);
    return buf;
}

// A day has 1573040 ticks, so the count is ms * 1573040 / 86400000, rounded down. 60 ms gives
// 1.09, thus 1; one hour gives 65543.33, thus 65543.
TEST_F(PlatformClock, BiosTicksSinceMidnight) {
    struct {
        pc::date_time t;
        int32_t ms;
        uint32_t ticks;
    } cases[] = {
        {{2024, 5, 1, 0, 0, 0, 0}, 0, 0},
        {{2024, 5, 1, 0, 0, 0, 6}, 60, 1},
        {{2024, 5, 1, 1, 0, 0, 0}, 3600000, 65543},
        {{2024, 5, 1, 12, 0, 0, 0}, 43200000, 786520},
        {{2024, 5, 1, 23, 59, 59, 99}, 86399990, 1573039},
    };
    for (const auto& c : cases) {
        pc::test_clock_set(c.t);
        EXPECT_EQ(pc::ms_since_midnight(), c.ms) << text(c.t);
        EXPECT_EQ(pc::bios_ticks(), c.ticks) << text(c.t);
    }
    // The day's last millisecond stays below the BIOS's wrap point of 1573040.
    pc::test_clock_set({2024, 5, 1, 23, 59, 59, 99});
    // From 86399990 ms this reaches 86399999, where rounding to the nearest tick would already
    // give 1573040. The one millisecond after it wraps to 0, so the clock must keep milliseconds
    // finer than the hundredths it shows.
    pc::test_clock_advance_ms(9);
    EXPECT_EQ(pc::bios_ticks(), 1573039u);
    pc::test_clock_advance_ms(1);
    EXPECT_EQ(pc::bios_ticks(), 0u);
}

// Thirty days from 31 January 2024 pass through 29 February and end on 1 March. That span is
// 2592000000 ms, more than a signed 32-bit number holds, hence the LL and the 64-bit field. An
// advance of 4 ms does not show in the hundredths.
TEST_F(PlatformClock, TestClockAdvancesAcrossDaysMonthsAndYears) {
    struct {
        pc::date_time start;
        int64_t ms;
        const char* expected;
    } cases[] = {
        {{2024, 2, 28, 23, 59, 59, 50}, 1000, "2024-02-29 00:00:00.50"},
        {{2023, 2, 28, 23, 59, 59, 50}, 1000, "2023-03-01 00:00:00.50"},
        {{1999, 12, 31, 23, 59, 59, 99}, 10, "2000-01-01 00:00:00.00"},
        {{2024, 1, 31, 12, 0, 0, 0}, 86400000LL * 30, "2024-03-01 12:00:00.00"},
        {{2024, 3, 10, 8, 30, 15, 25}, 15000, "2024-03-10 08:30:30.25"},
        {{2024, 3, 10, 8, 30, 15, 25}, 4, "2024-03-10 08:30:15.25"},
    };
    for (const auto& c : cases) {
        pc::test_clock_set(c.start);
        EXPECT_TRUE(pc::test_clock_on());
        pc::test_clock_advance_ms(c.ms);
        EXPECT_EQ(text(pc::clock_now()), c.expected);
    }
}

TEST_F(PlatformClock, SystemClockIsLocalTime) {
    // Setting a date in 2001 first makes the switch-off visible: a test clock still running would
    // fail the year check.
    pc::test_clock_set({2001, 1, 1, 0, 0, 0, 0});
    pc::test_clock_off();
    EXPECT_FALSE(pc::test_clock_on());
    // Retried when a minute turned over between the two readings.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t now = std::time(nullptr);
        const std::tm local = *std::localtime(&now);
        const pc::date_time t = pc::clock_now();
        const int32_t ms = pc::ms_since_midnight();
        // All three readings must fall in the same minute. At 08:30:15 the milliseconds are
        // 30615000, which divided by 60000 gives 510, the same as 8 * 60 + 30.
        if (t.minute != local.tm_min || ms / 60000 != t.hour * 60 + t.minute) continue;
        // The C library counts years from 1900 and months from 0.
        EXPECT_EQ(t.year, local.tm_year + 1900);
        EXPECT_EQ(t.month, local.tm_mon + 1);
        EXPECT_EQ(t.day, local.tm_mday);
        EXPECT_EQ(t.hour, local.tm_hour);
        EXPECT_GE(t.hundredths, 0);
        EXPECT_LE(t.hundredths, 99);
        return;
    }
    // Reached when all three attempts were skipped; a good reading returns from inside the loop.
    ADD_FAILURE() << "the minute kept changing";
}

}  // namespace
