// The pace of a caller's typing, step by step against a clock the test gives it (the
// burst at first, the refill, its ceiling, a clock that goes back, runs of a hundredth
// of a second), and the three settings read from their texts.
#include "chat/chat_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace quorvil {
namespace {

// At `at_ms` the allowance is counted; it then holds `room` characters, of which
// `spend` are taken, after which the wait for the next run is `wait_ms`.
struct pace_step {
    int32_t at_ms;
    int32_t room;
    int32_t spend;
    int32_t wait_ms;
};

struct pace_case {
    const char* name;
    int32_t per_second;
    int32_t burst;
    std::vector<pace_step> steps;
};
void PrintTo(const pace_case& c, std::ostream* os) {
    *os << c.name;
}

class PaceTest : public ::testing::TestWithParam<pace_case> {};

const pace_case pace_cases[] = {
    // 2000 a second: a run of a hundredth of a second is 20 characters, 10 ms.
    {"TheBurstIsThereAtOnceThenTheRefillTakesItsTime",
     2000,
     16384,
     {{0, 16384, 16384, 10}, {1, 2, 0, 9}, {10, 20, 20, 10}, {15, 10, 0, 5}}},
    {"AnAllowanceNotSpentAllWaitsOnlyForTheRest", 2000, 16384, {{0, 16384, 16374, 5}}},
    {"TheRefillStopsAtTheBurst",
     2000,
     100,
     {{0, 100, 100, 10}, {40, 80, 0, 0}, {60000, 100, 0, 0}}},
    // A clock set back (or midnight) adds nothing; the count goes on from the new time.
    {"AClockThatGoesBackAddsNothing",
     2000,
     100,
     {{5000, 100, 100, 10}, {1000, 0, 0, 10}, {1005, 10, 0, 5}}},
    // Thousandths of a character add up: 3 a second is one every 333.3 ms.
    {"ASlowPaceCountsPartsOfACharacter",
     3,
     2,
     {{0, 2, 2, 334}, {333, 0, 0, 1}, {334, 1, 1, 333}, {1000, 2, 0, 0}}},
    // A run is never more than the burst holds.
    {"ARunIsAtMostTheBurst", 100000, 5, {{0, 5, 5, 1}, {1, 5, 0, 0}}},
    {"NoPace", 0, 16384, {{0, INT32_MAX, 1000000, 0}, {1, INT32_MAX, 0, 0}}},
};

TEST_P(PaceTest, GivesWhatTheClockAllows) {
    const pace_case& c = GetParam();
    typing_pace p;
    p.per_second = c.per_second;
    p.burst = c.burst;
    EXPECT_EQ(pace_room(p), c.per_second > 0 ? c.burst : INT32_MAX) << "before any count";
    for (const pace_step& step : c.steps) {
        SCOPED_TRACE(step.at_ms);
        pace_refill(p, step.at_ms);
        EXPECT_EQ(pace_room(p), step.room);
        pace_spend(p, step.spend);
        EXPECT_EQ(pace_wait_ms(p), step.wait_ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Pace, PaceTest, ::testing::ValuesIn(pace_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A wait of pace_wait_ms refills a whole run, never less: the chat's paced loop takes
// its keys in runs and does not wake for one character at a time.
TEST(PaceTest, AWaitOfTheGivenLengthRefillsARun) {
    for (int32_t per_second : {1, 7, 99, 100, 2000, 33333, 1000000}) {
        SCOPED_TRACE(per_second);
        typing_pace p;
        p.per_second = per_second;
        p.burst = 16384;
        pace_refill(p, 0);
        pace_spend(p, pace_room(p));
        const int32_t wait = pace_wait_ms(p);
        pace_refill(p, wait);
        const int32_t run = std::max(1, std::min(per_second / 100, 16384));
        EXPECT_GE(pace_room(p), run);
        EXPECT_EQ(pace_wait_ms(p), 0);
    }
}

struct settings_case {
    const char* pace;
    const char* burst;
    const char* size;
    int32_t per_second;
    int32_t burst_chars;
    int32_t chat_size;
};

TEST(ChatLimitsTest, SettingsAreReadFromTheirTexts) {
    const settings_case cases[] = {
        {"", "", "", 2000, 16384, 64 << 20},
        {"500", "100", "1M", 500, 100, 1 << 20},
        {"2k", "16K", "100000", 2048, 16384, 100000},
        // No pace; a burst of at least one; the least size.
        {"0", "0", "0", 0, 1, 1024},
        {"fast", "-5", "1.5M", 2000, 16384, 64 << 20},
        // Beyond 2^31 - 1 is no number; the size's ceiling is 1 GiB.
        {"9999999999", "", "4G", 2000, 16384, 64 << 20},
        {"", "", "2047M", 2000, 16384, 1 << 30},
        {"", "", "1023", 2000, 16384, 1024},
    };
    for (const settings_case& c : cases) {
        SCOPED_TRACE(std::string(c.pace) + " / " + c.burst + " / " + c.size);
        const chat_limits l = chat_limits_from(c.pace, c.burst, c.size);
        EXPECT_EQ(l.pace.per_second, c.per_second);
        EXPECT_EQ(l.pace.burst, c.burst_chars);
        EXPECT_EQ(l.chat_size, c.chat_size);
    }
}

}  // namespace
}  // namespace quorvil
