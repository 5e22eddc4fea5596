// Time limits: all arithmetic in whole minutes of the time of day, with a
// session that passes midnight handled by adding a day to earlier times. The
// results live in the PCBOARD.SYS image, which close-down writes back; the
// status line only shows the category kept here.
#include "comm/time_limit.h"

#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/message_params.h"
#include "sys/utils.h"

namespace mardux {

time_limit_state time_limits;

namespace {

// Re-entry guards: showing a message goes through the output path, which may
// come back here through the key wait or the More prompt.
bool time_limit_busy = false;
bool time_credit_busy = false;

constexpr int minutes_per_day = 1440;

// The decimal number in two characters of the event time; 0 when either is
// not a digit, as a failed number conversion gives.
int event_field(const str<7>& text, size_t first) {
    uint8_t a = text.at(first);
    uint8_t b = text.at(first + 1);
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return (a - '0') * 10 + (b - '0');
}

// A time of day on the session's scale: times before the logon minute belong
// to the next day.
int after_logon(int minute) {
    int logon = caller.pcb_sys.rec.logon_minute;
    return minute < logon ? minute + minutes_per_day : minute;
}

}  // namespace

int16_t minutes_used() {
    return int16_t(after_logon(minutes_now()) - caller.pcb_sys.rec.logon_minute);
}

int16_t time_left() {
    int16_t left = 0;
    if (caller.security_level != 0) {
        const pcboard_sys_record& r = caller.pcb_sys.rec;
        left = int16_t(r.time_limit - minutes_used() + r.minutes_adjust + r.conf_add_minutes +
                       r.credit_minutes);
    }
    caller.pcb_sys.rec.minutes_left = left;
    return left;
}

int16_t minutes_to_event() {
    if (!board.event_active) return 1000;
    int event = event_field(board.event_time, 0) * 60 + event_field(board.event_time, 3);
    int diff = after_logon(event) - after_logon(minutes_now());
    if (diff < board.event_guard) diff = 0;
    return int16_t(diff);
}

bool check_event_limit(bool flag) {
    if (!board.event_active) return false;
    if (!board.event_no_limit) {
        int16_t to_event = minutes_to_event();
        int16_t left = time_left();
        if (to_event < left) {
            if (time_limits.event_notice_pending) {
                msg.param5 = uint16_t(to_event);
                if (hooks.show_notice)
                    hooks.show_notice(
                        "$WHITE$Time limit reduced from ($TIME$) because an event is scheduled "
                        "in $5W$ minutes.");
                time_limits.event_notice_pending = false;
            }
            pcboard_sys_record& r = caller.pcb_sys.rec;
            r.conf_add_minutes = int16_t(r.conf_add_minutes + to_event - left);
        }
    }
    if (flag) return time_left() >= minutes_to_event();
    return minutes_to_event() + board.event_guard < 1;
}

void check_time_limit() {
    if (time_limit_busy) return;
    time_limit_busy = true;
    if ((session.door_mode == '-' || session.door_mode == 'N') && !session.sysop_chat_active &&
        time_left() <= 0 && !session.session_ended) {
        session.session_ended = true;
        if (hooks.session_lost) hooks.session_lost("Time Limit Exceeded!");
    }
    time_limit_busy = false;
}

void add_time_credit(int32_t seconds) {
    if (time_credit_busy) return;
    time_credit_busy = true;
    int32_t minutes = seconds / 60;  // toward zero: -300 is -5, -60 is -1
    pcboard_sys_record& r = caller.pcb_sys.rec;
    r.credit_minutes = int16_t(r.credit_minutes + minutes);
    // Added time never reaches past a coming event.
    if (minutes > 0) check_event_limit(true);
    time_credit_busy = false;
}

void set_time_category(char letter) {
    if (letter == time_limits.time_category) return;
    time_limits.time_category = letter;
    if (hooks.draw_status) hooks.draw_status(0);
}

}  // namespace mardux
