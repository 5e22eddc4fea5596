// The PC clock over the system's local time: date and time with hundredths,
// BIOS ticks since midnight. A test clock, when installed, replaces the system
// time; the idle wait (platform/wait) advances it instead of sleeping.
#include "platform/clock.h"

#include <time.h>

#include <cstdint>

namespace pc {

namespace {

constexpr int64_t ms_per_day = 86400000;
// The BIOS counter restarts at midnight after this many ticks (1800B0h).
constexpr uint32_t ticks_per_day = 1573040;

bool test_clock_installed = false;
// The test clock as milliseconds since 1 January 1970 of its own (local) calendar.
int64_t test_clock_ms = 0;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int* year, int* month, int* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (m <= 2));
    *month = m;
    *day = d;
}

date_time from_ms(int64_t ms) {
    int64_t days = ms / ms_per_day;
    int64_t rest = ms % ms_per_day;
    if (rest < 0) {
        rest += ms_per_day;
        days -= 1;
    }
    date_time t{};
    // The date of the last day asked for is kept: the clock is read many times a second.
    static int64_t known_day = INT64_MIN;
    static int known_year = 0, known_month = 0, known_date = 0;
    if (days != known_day) {
        civil_from_days(days, &known_year, &known_month, &known_date);
        known_day = days;
    }
    t.year = known_year;
    t.month = known_month;
    t.day = known_date;
    t.hour = int(rest / 3600000);
    t.minute = int(rest / 60000 % 60);
    t.second = int(rest / 1000 % 60);
    t.hundredths = int(rest / 10 % 100);
    return t;
}

// Milliseconds since 1 January 1970 of the local calendar (the test clock's when installed).
int64_t local_ms() {
    if (test_clock_installed) return test_clock_ms;
    // Not the coarse clock, cheap as it is: it lags by up to a tick, so it can
    // read a second earlier than the clock the system and libfaketime go by.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Working out the local time is the dear part, and the door reads the
    // clock with every key and every wake-up. The offset from UTC changes on a
    // whole minute (zones change at a local hour or half hour, and their
    // offsets are whole minutes), so it is worked out once a minute.
    static time_t offset_minute = -1;
    static long offset = 0;
    if (now.tv_sec / 60 != offset_minute) {
        struct tm local;
        const time_t secs = now.tv_sec;
        localtime_r(&secs, &local);
        offset = local.tm_gmtoff;
        offset_minute = secs / 60;
    }
    return (int64_t(now.tv_sec) + offset) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

date_time clock_now() {
    return from_ms(local_ms());
}

int32_t ms_since_midnight() {
    const int64_t rest = local_ms() % ms_per_day;
    return int32_t(rest < 0 ? rest + ms_per_day : rest);
}

int64_t coarse_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t bios_ticks() {
    // The PIT's 1193180 Hz divided by 65536: 18.2065 ticks a second.
    const uint32_t ticks = uint32_t(int64_t(ms_since_midnight()) * 1193180 / 65536 / 1000);
    // The day's last millisecond reaches 1573040 by this formula, where the BIOS counter wraps.
    return ticks < ticks_per_day ? ticks : ticks_per_day - 1;
}

void test_clock_set(const date_time& t) {
    test_clock_installed = true;
    test_clock_ms = days_from_civil(t.year, t.month, t.day) * ms_per_day +
                    ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

void test_clock_advance_ms(int64_t ms) {
    test_clock_ms += ms;
}

void test_clock_off() {
    test_clock_installed = false;
}

bool test_clock_on() {
    return test_clock_installed;
}

}  // namespace pc
