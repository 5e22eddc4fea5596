// The PC clock: date and time of day with hundredths and BIOS ticks, from the
// system's local time. Tests install a test clock that they set and advance;
// while it is installed every wait advances it by its length at once.
#pragma once

#include <cstdint>

namespace pc {

struct date_time {
    int year;        // four digits
    int month;       // 1..12
    int day;         // 1..31
    int hour;        // 0..23
    int minute;      // 0..59
    int second;      // 0..59
    int hundredths;  // 0..99
};

// The current date and time (the test clock's when one is installed).
date_time clock_now();
// BIOS time-of-day ticks since midnight (18.2 per second, 1573040 a day).
uint32_t bios_ticks();
// Milliseconds since midnight.
int32_t ms_since_midnight();
// A steady count of milliseconds, only a few milliseconds fine but cheap to
// read: for spacing what runs with every text or key (frames, looks at idle
// streams). Not the test clock's.
int64_t coarse_ms();

// A look at an input that found nothing: it holds until the coarse clock's
// next step, so the many checks of one pass cost no system call each. The
// clock itself is read at every clock_every'th check only: the kit checks
// its inputs a dozen times for each key, and a look a few checks late is
// still a look within microseconds.
struct quiet_look {
    static constexpr unsigned clock_every = 8;
    int64_t at = -1;  // coarse_ms() of the look; -1 for none
    unsigned checks = 0;
    void note() {
        at = coarse_ms();
        checks = 0;
    }
    void clear() { at = -1; }
    bool holds() {
        if (at < 0) return false;
        if (++checks % clock_every != 0) return true;
        return coarse_ms() == at;
    }
};

// Installs the test clock at `t`; later calls of clock_now see it.
void test_clock_set(const date_time& t);
// Moves the test clock forward (across midnight into the next day).
void test_clock_advance_ms(int64_t ms);
// Removes the test clock: back to the system's time.
void test_clock_off();
bool test_clock_on();

}  // namespace pc
