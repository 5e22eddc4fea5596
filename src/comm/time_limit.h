// Time limits: minutes used and left, the event cut with its notice, the end
// of the session when time is up, the sysop's time credit, and the current
// time-charge category.
#pragma once

#include <cstdint>

namespace mardux {

// The time accounting's own state, written by this module only.
struct time_limit_state {
    bool event_notice_pending = true;  // the reduced-time notice has not been shown
    char time_category = '0';          // '0' to '[', shown on the status line

    void reset() { *this = time_limit_state{}; }
};

extern time_limit_state time_limits;

int16_t minutes_used();
// Stores and returns the minutes left (0 for a locked-out caller).
int16_t time_left();
int16_t minutes_to_event();
bool check_event_limit(bool flag);
void check_time_limit();
void add_time_credit(int32_t seconds);
void set_time_category(char letter);

}  // namespace mardux
