// Time limits: minutes used and left across midnight, the event cut with its
// one notice, the end of the session when time is up, and the sysop's credit,
// under the test clock with the local screen's text captured.
#include "comm/time_limit.h"
#include <ostream>
#include "term/prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/clock.h"
#include "state/session.h"
#include "sys/text_file.h"
#include "sysop/sysop_chat.h"
#include "unit/support/pcboard_sys_record.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

// Text that reached the local screen, colour sequences removed.
std::string shown;

// Stands in for the write routine of the screen's text file: it keeps the plain text and drops
// escape sequences, so that tests can search for whole messages even when colours change within
// them.
int capture(text_file& f) {
    bool in_escape = false;
    for (uint16_t i = 0; i < f.buf_pos; ++i) {
        char c = char(f.buf[i]);
        if (c == '\033') in_escape = true;
        if (!in_escape) shown += c;
        // Comes after the append, so the closing letter is dropped too. The bracket lies in the
        // same range but only opens the sequence: in ESC[1;31m the m ends it.
        if (in_escape && c >= '@' && c <= '~' && c != '[') in_escape = false;
    }
    // Marks the buffer as written; otherwise the same characters would be captured again next
    // time.
    f.buf_pos = 0;
    return 0;
}

class TimeLimitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shown.clear();
        testing::blank_pcboard_sys();
        caller.security_level = 20;
        board.event_active = false;
        board.event_time = "";
        board.event_guard = 0;
        board.event_no_limit = false;
        session.door_mode = '-';
        session.local_session = true;
        session.session_ended = false;
        session.sysop_chat_active = false;
        // Re-armed for each test, because the notice is shown once and an earlier test may have
        // used it up.
        time_limits.event_notice_pending = true;
    }
    void TearDown() override {
        pc::test_clock_off();
        // The flag is global and would make later tests find their session already over.
        session.session_ended = false;
    }
    // The date is the same throughout; a logon before midnight shows only as a logon minute later
    // than the present one.
    static void at(int hour, int minute) { pc::test_clock_set({2026, 12, 22, hour, minute, 0, 0}); }
    static void logon(int hour, int minute, int16_t limit) {
        // Counted from midnight, so 23:50 is stored as 1430.
        caller.pcb_sys.rec.logon_minute = int16_t(hour * 60 + minute);
        caller.pcb_sys.rec.time_limit = limit;
    }
    static void event_at(const char* hh_mm) {
        board.event_active = true;
        board.event_time = hh_mm;
    }

    testing::text_capture screen{std_output, capture};
};

// The start-up check: what the event cut leaves and whether the caller is told.
struct startup_case {
    const char* name;
    int logon_h, logon_m;
    int16_t limit;
    int now_h, now_m;
    int16_t security;
    const char* event;  // nullptr: no event configured
    int16_t guard;
    bool no_limit;
    // Minutes expected after the check; to_event is 1000 when no event is configured.
    int16_t used, to_event, left;
    // True when the event comes before the caller's time runs out, even if event_no_limit then
    // prevents the cut.
    bool result;
    const char* notice;  // nullptr: no notice
};
// Test names carry the case; gtest need not print its bytes.
void PrintTo(const startup_case& c, std::ostream* os) {
    *os << c.name;
}

// PastMidnight: 10 - 1430 is negative, so a day of 1440 is added, giving 20 used and 10 of 30
// left. EventCuts: 120 - 10 leaves 110, cut to the 50 minutes before 02:00. EventWithinGuard: 3
// minutes less a guard of 5 counts as 0. LockedOut: security level 0 leaves no time, whatever the
// limit.
const startup_case startup_cases[] = {
    {"PastMidnight", 23, 50, 30, 0, 10, 20, nullptr, 0, false, 20, 1000, 10, false, nullptr},
    {"EventCuts", 1, 0, 120, 1, 10, 20, "02:00", 0, false, 10, 50, 50, true,
     "Time limit reduced from (110) because an event is scheduled in 50 minutes."},
    {"EventWithinGuard", 10, 0, 60, 10, 0, 20, "10:03", 5, false, 0, 0, 0, true,
     "Time limit reduced from (60) because an event is scheduled in 0 minutes."},
    {"EventNoLimit", 10, 0, 60, 10, 0, 20, "10:30", 0, true, 0, 30, 60, true, nullptr},
    {"EventAfterTheTime", 10, 0, 60, 10, 0, 20, "12:00", 0, false, 0, 120, 60, false, nullptr},
    {"EventPastMidnight", 23, 0, 120, 23, 30, 20, "00:15", 0, false, 30, 45, 45, true,
     "Time limit reduced from (90) because an event is scheduled in 45 minutes."},
    {"NoEvent", 10, 0, 60, 10, 0, 20, nullptr, 0, false, 0, 1000, 60, false, nullptr},
    {"LockedOut", 10, 0, 60, 10, 5, 0, nullptr, 0, false, 5, 1000, 0, false, nullptr},
};

class StartupLimit : public TimeLimitTest, public ::testing::WithParamInterface<startup_case> {};

// Clock, logon and event must be in place before the check, which makes the cut that the later
// calls then measure.
TEST_P(StartupLimit, CutAndNotice) {
    const startup_case& c = GetParam();
    logon(c.logon_h, c.logon_m, c.limit);
    at(c.now_h, c.now_m);
    caller.security_level = c.security;
    if (c.event) event_at(c.event);
    board.event_guard = c.guard;
    board.event_no_limit = c.no_limit;

    EXPECT_EQ(check_event_limit(true), c.result);
    EXPECT_EQ(minutes_used(), c.used);
    EXPECT_EQ(minutes_to_event(), c.to_event);
    EXPECT_EQ(time_left(), c.left);
    // The record must hold the same figure that time_left returns.
    EXPECT_EQ(int16_t(caller.pcb_sys.rec.minutes_left), c.left);
    if (c.notice) {
        EXPECT_NE(shown.find(c.notice), std::string::npos) << shown;
    } else {
        EXPECT_EQ(shown, "");
    }
}

INSTANTIATE_TEST_SUITE_P(TimeLimit, StartupLimit, ::testing::ValuesIn(startup_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With false the check answers whether the event is due now: minutes to the event plus the guard
// must be below 1. It does so even though event_no_limit is set.
TEST_F(TimeLimitTest, EventDueReportsWithoutCutting) {
    struct {
        const char* event;
        int16_t guard;
        bool due;
    } cases[] = {
        {"10:00", 0, true},   // now
        {"09:30", 0, true},   // passed since logon: a negative difference counts as now
        {"10:01", 0, false},  // a minute away
        {"10:03", 5, false},  // inside the guard: 0 minutes away, but 0 + 5 is not below 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // Logon at 09:00 puts the 09:30 event after the logon but before now, so its -30 minutes
        // count as 0 rather than as an event tomorrow.
        logon(9, 0, 600);
        at(10, 0);
        event_at(c.event);
        board.event_guard = c.guard;
        board.event_no_limit = true;
        EXPECT_EQ(check_event_limit(false), c.due);
        EXPECT_EQ(int16_t(caller.pcb_sys.rec.conf_add_minutes), 0);
    }
}

// Modes '-' and 'N' end the session, 'K' and 'G' do not, and an active sysop chat holds the end
// off even in mode '-'.
TEST_F(TimeLimitTest, TimeUpEndsSessionOnlyInCallerModesOutsideChat) {
    struct {
        char mode;
        bool chat;
        bool ends;
    } cases[] = {
        {'-', false, true},  {'N', false, true}, {'K', false, false},
        {'G', false, false}, {'-', true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.mode) + (c.chat ? " chat" : ""));
        shown.clear();
        session.session_ended = false;
        session.door_mode = c.mode;
        session.sysop_chat_active = c.chat;
        logon(10, 0, 30);
        // Exactly 30 of 30 minutes used: zero left is already enough to end.
        at(10, 30);
        check_time_limit();
        // The second check must not print the message again.
        check_time_limit();
        EXPECT_EQ(session.session_ended, c.ends);
        size_t first = shown.find("Time Limit Exceeded!");
        EXPECT_EQ(first != std::string::npos, c.ends) << shown;
        if (c.ends) {
            EXPECT_EQ(shown.find("Time Limit Exceeded!", first + 1), std::string::npos);
        }
    }
}

// The two checks share the work: the event check only cuts the time to 0, and the next time check
// acts on it.
TEST_F(TimeLimitTest, EventWithinGuardEndsSessionAtNextCheck) {
    logon(10, 0, 60);
    at(10, 0);
    event_at("10:03");
    board.event_guard = 5;
    check_event_limit(true);
    EXPECT_FALSE(session.session_ended);
    check_time_limit();
    EXPECT_TRUE(session.session_ended);
    EXPECT_NE(shown.find("Time Limit Exceeded!"), std::string::npos) << shown;
}

// Seconds become whole minutes by dropping the remainder: -59 gives 0 and -119 gives -1, where
// rounding down would give -1 and -2.
TEST_F(TimeLimitTest, CreditTruncatesTowardZero) {
    struct {
        int32_t seconds;
        int16_t minutes;
    } cases[] = {{300, 5}, {-300, -5}, {-60, -1}, {-59, 0}, {119, 1}, {-119, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        logon(10, 0, 60);
        at(10, 0);
        // Starts from 10 in each pass, so credits do not add up; with nothing used, 300 seconds
        // give 60 + 10 + 5 = 75 left.
        caller.pcb_sys.rec.credit_minutes = 10;
        add_time_credit(c.seconds);
        EXPECT_EQ(int16_t(caller.pcb_sys.rec.credit_minutes), 10 + c.minutes);
        EXPECT_EQ(time_left(), 70 + c.minutes);
    }
}

TEST_F(TimeLimitTest, CreditNeverReachesPastEventAndNoticeShowsOnce) {
    logon(10, 0, 60);
    at(10, 0);
    event_at("10:03");
    EXPECT_TRUE(check_event_limit(true));
    EXPECT_EQ(time_left(), 3);
    add_time_credit(300);
    // The 5 minutes are booked in full, but the event cut is applied again and holds the time left
    // at 3.
    EXPECT_EQ(int16_t(caller.pcb_sys.rec.credit_minutes), 5);
    EXPECT_EQ(time_left(), 3);
    size_t first = shown.find("Time limit reduced");
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find("Time limit reduced", first + 1), std::string::npos) << shown;

    // Time taken away is not given back by the event check.
    add_time_credit(-120);
    // 3 - 2 = 1 is already below the 3 minutes to the event, so the check has nothing to cut and
    // must not raise it again.
    EXPECT_EQ(time_left(), 1);
}

TEST_F(TimeLimitTest, TimeLeftNotice) {
    logon(23, 50, 30);
    at(0, 10);
    time_left();
    show_time_left(true);
    show_time_left(false);
    // 23:50 to 00:10 is 20 of 30 minutes. The first call, with true, includes the used part; both
    // end in a space.
    EXPECT_EQ(shown, "(20 used, 10 left) (10 left) ");
}

TEST_F(TimeLimitTest, CategoryChangesOnlyOnDifferentLetter) {
    time_limits.time_category = '0';
    set_time_category('7');
    EXPECT_EQ(time_limits.time_category, '7');
    // Going back also leaves the global category at '0' for whatever runs next.
    set_time_category('0');
    EXPECT_EQ(time_limits.time_category, '0');
}

}  // namespace
}  // namespace mardux
