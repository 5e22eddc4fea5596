// Key input: the order of the sources, the fixed key codes, and the per-second
// housekeeping of a long wait (inactivity time-out, bells, status refresh,
// midnight), all under the test clock, whose idle wait costs nothing. Local
// keys go in through the platform keyboard; bells are read from what reached
// the local screen.
#include "comm/key_input.h"
#include <ostream>
#include "sys/hooks.h"
#include "sysop/status_line.h"
#include "term/line_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "comm/time_limit.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "sysop/sysop_chat.h"
#include "term/output.h"
#include "unit/support/pcboard_sys_record.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

// What the local screen received, and the seconds into the wait of each bell.
std::string shown;
std::vector<int> bell_seconds;
int64_t wait_start_ms = 0;

// Milliseconds on the test clock, continuous across midnight.
int64_t clock_ms() {
    pc::date_time t = pc::clock_now();
    int64_t days = t.day;  // the waits below stay inside one month
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.hundredths * 10;
}

int capture(text_file& f) {
    for (uint16_t i = 0; i < f.buf_pos; ++i) {
        char c = char(f.buf[i]);
        if (c == '\a') bell_seconds.push_back(int((clock_ms() - wait_start_ms) / 1000));
        shown += c;
    }
    f.buf_pos = 0;
    return 0;
}

// Seconds of the wait at which the status line was redrawn, and what the test
// does then (the only moments a test can act during one wait).
std::vector<int> redraws;
std::function<void(int32_t)> on_redraw;

void record_second(int32_t elapsed, bool bell) {
    status_refresh(elapsed, bell);  // what the door's own hook does
    redraws.push_back(int(elapsed));
    if (on_redraw) on_redraw(elapsed);
}

class KeyInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shown.clear();
        bell_seconds.clear();
        redraws.clear();
        on_redraw = nullptr;
        hooks.wait_second = record_second;

        testing::blank_pcboard_sys();
        std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
        caller.pcb_sys.rec.time_limit = 1000;
        caller.security_level = 20;
        board.event_active = false;
        session.door_mode = '-';
        session.local_session = true;
        session.use_fossil = true;
        session.session_ended = false;
        session.sysop_chat_active = false;
        time_limits.time_category = '0';
        board.kbd_timeout = 0;
        io.line_count = 0;
        io.pending_keys.clear();
        key_input.input_from_file = false;
        pc::keyboard_clear();
        start_at(10, 0, 0);
    }
    void TearDown() override {
        hooks.wait_second = status_refresh;
        on_redraw = nullptr;
        pc::keyboard_clear();
        pc::test_clock_off();
        session.session_ended = false;
        io.line_count = 0;
    }
    // The clock and the caller's logon at h:m:s, so the time limit is far away.
    static void start_at(int h, int m, int s) {
        pc::test_clock_set({2026, 12, 22, h, m, s, 0});
        caller.pcb_sys.rec.logon_minute = int16_t(h * 60 + m);
        wait_start_ms = clock_ms();
    }
    static void end_session_at_redraw(size_t n) {
        on_redraw = [n](int32_t) {
            if (redraws.size() == n) session.session_ended = true;
        };
    }

    testing::text_capture screen{std_output, capture};
};

// One long wait: which seconds refresh the status line, which ring, how it ends.
struct wait_case {
    const char* name;
    int16_t timeout;
    bool chat;
    size_t stop_at_redraw;  // 0: the wait ends by itself
    std::vector<int> redraws, bells;
    bool expired;
};
// Test names carry the case; gtest need not print its bytes.
void PrintTo(const wait_case& c, std::ostream* os) {
    *os << c.name;
}

const wait_case wait_cases[] = {
    {"ThreeMinutes",
     3,
     false,
     0,
     {2, 30, 55, 58, 62, 90, 115, 118, 122, 150, 175, 178},
     {115, 118, 122, 150, 175, 178},
     true},
    {"NoLimit", 0, false, 12, {2, 30, 55, 58, 62, 90, 115, 118, 122, 150, 175, 178}, {}, false},
    // 60 x 600 does not fit in a signed 16-bit limit, which then counts as none.
    {"LimitPastSixteenBits", 600, false, 8, {2, 30, 55, 58, 62, 90, 115, 118}, {}, false},
    // A sysop chat starts the count over at second 55, so one minute never passes.
    {"SysopChat",
     1,
     true,
     9,
     {2, 30, 55, 2, 30, 55, 2, 30, 55},
     {2, 30, 55, 57, 85, 110, 112, 140, 165},
     false},
};

class LongWait : public KeyInputTest, public ::testing::WithParamInterface<wait_case> {};

TEST_P(LongWait, SecondsOfTheWait) {
    const wait_case& c = GetParam();
    board.kbd_timeout = c.timeout;
    session.sysop_chat_active = c.chat;
    if (c.stop_at_redraw) end_session_at_redraw(c.stop_at_redraw);

    EXPECT_EQ(wait_key(), lost_key_code);
    EXPECT_EQ(redraws, c.redraws);
    EXPECT_EQ(bell_seconds, c.bells);
    EXPECT_EQ(shown.find("Keyboard Time Expired!") != std::string::npos, c.expired) << shown;
    EXPECT_TRUE(session.session_ended);
    if (c.expired) {
        EXPECT_EQ(clock_ms() - wait_start_ms, c.timeout * 60000);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyInput, LongWait, ::testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyInputTest, MidnightRestartsTheCount) {
    start_at(23, 58, 30);
    board.kbd_timeout = 3;
    EXPECT_EQ(wait_key(), lost_key_code);
    // 90 seconds before midnight, then the full three minutes after it.
    pc::date_time t = pc::clock_now();
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 180);
    ASSERT_GE(redraws.size(), 7u);
    std::vector<int> first(redraws.begin(), redraws.begin() + 7);
    EXPECT_EQ(first, (std::vector<int>{2, 30, 55, 58, 62, 2, 30}));
    EXPECT_NE(shown.find("Keyboard Time Expired!"), std::string::npos);
}

TEST_F(KeyInputTest, FixedCodes) {
    struct {
        const char* name;
        std::function<void()> setup;
        uint8_t key;
        bool local;  // the key came from the console
    } cases[] = {
        {"session ended", [] { session.session_ended = true; }, lost_key_code, false},
        {"redraw requested", [] { io.line_count = 2000; }, 11, false},
        {"output aborted", [] { io.line_count = 9000; }, 11, false},
        {"local key", [] { pc::keyboard_feed("a"); }, 'a', true},
        // The caller-gone code typed locally (code page 437 pi) is no key.
        {"local 227", [] { pc::keyboard_feed("\xcf\x80"); }, no_key_code, true},
        {"ended before redraw", [] { session.session_ended = true, io.line_count = 2000; },
         lost_key_code, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.session_ended = false;
        io.line_count = 0;
        pc::keyboard_clear();
        key_input.key_from_remote = true;
        c.setup();
        EXPECT_EQ(wait_key(), c.key);
        if (c.local) {
            EXPECT_FALSE(key_input.key_from_remote);
        }
    }
}

TEST_F(KeyInputTest, ExtendedLocalKeyGoesToSysopAndGivesNoKey) {
    answer_checks.input_error_count = 3;
    pc::keyboard_feed("\033OP");  // F1, a sysop key that acts on nothing
    pc::keyboard_flush();
    pc::keyboard_feed("b");
    EXPECT_EQ(wait_key(), no_key_code);
    EXPECT_EQ(answer_checks.input_error_count, 0);  // the sysop key handler ran
    EXPECT_EQ(wait_key(), 'b');
}

// Typing taken in runs is what the key wait gives key by key: a run ends at
// an extended or a control key, which the wait then gives, and takes nothing
// while program keys come first or once the session has ended.
TEST_F(KeyInputTest, TypingTakenInRunsIsWhatTheWaitGives) {
    pc::keyboard_feed("ab\033OP");
    pc::keyboard_flush();
    pc::keyboard_feed(
        "c\xcf\x80"
        "d\x03"
        "e");
    auto run = [] {
        uint8_t keys[16];
        const int n = take_typed_keys(keys, 16);
        return std::string(reinterpret_cast<const char*>(keys), size_t(n));
    };
    key_input.key_from_remote = true;
    EXPECT_EQ(run(), "ab");
    EXPECT_FALSE(key_input.key_from_remote);
    EXPECT_EQ(run(), "");                // F1 waits for the key wait
    EXPECT_EQ(wait_key(), no_key_code);  // which hands it to the sysop keys
    EXPECT_EQ(run(),
              "c\xff"
              "d");  // the caller-gone code typed locally is no key
    EXPECT_EQ(wait_key(), 3);
    io.pending_keys = "P";
    EXPECT_EQ(run(), "");
    EXPECT_EQ(wait_key(), 'P');
    session.session_ended = true;
    EXPECT_EQ(run(), "");
    session.session_ended = false;
    EXPECT_EQ(run(), "e");
}

TEST_F(KeyInputTest, KeysTypedDuringOutputComeBackInOrder) {
    pc::keyboard_feed("xyz");
    for (int i = 0; i < 3; ++i)
        put_text("some output ");
    pc::keyboard_feed("w");
    std::string got;
    for (int i = 0; i < 4; ++i)
        got += char(wait_key());
    EXPECT_EQ(got, "xyzw");
}

TEST_F(KeyInputTest, PendingKeysComeFirst) {
    pc::keyboard_feed("L");
    io.pending_keys = "P1";
    EXPECT_TRUE(key_available());
    EXPECT_EQ(wait_key(), 'P');
    EXPECT_EQ(wait_key(), '1');
    EXPECT_EQ(wait_key(), 'L');
    EXPECT_FALSE(key_available());
}

TEST_F(KeyInputTest, InputFileUntilItsEnd) {
    fs::path dir = fs::temp_directory_path() / ("mdxki" + std::to_string(std::random_device{}()));
    fs::create_directory(dir);
    fs::path name = dir / "INPUT.TXT";
    std::ofstream(name, std::ios::binary) << "Hi\r\nX\x1aY";
    assign_text(key_input.input_file, name.string());
    ASSERT_EQ(reset_text(key_input.input_file), 0);
    key_input.input_from_file = true;

    EXPECT_FALSE(key_available());  // the file is not a waiting key
    pc::keyboard_feed("k");
    std::string got;
    for (int i = 0; i < 6; ++i)
        got += char(wait_key());
    EXPECT_EQ(got, "Hi\r\nXk");
    EXPECT_FALSE(key_input.input_from_file);
    fs::remove_all(dir);
}

TEST_F(KeyInputTest, CategoryPutBackWhenWaitReturns) {
    on_redraw = [](int32_t) {
        set_time_category('7');
        session.session_ended = true;
    };
    EXPECT_EQ(wait_key(), lost_key_code);
    EXPECT_EQ(time_limits.time_category, '0');
}

TEST_F(KeyInputTest, CallerSessionWithoutPortWaitsLikeLocal) {
    // No port on the UART driver: nothing is received and no carrier can be
    // lost. (The FOSSIL driver without a port reports no carrier.)
    session.local_session = false;
    session.use_fossil = false;
    EXPECT_FALSE(key_available());
    end_session_at_redraw(2);
    EXPECT_EQ(wait_key(), lost_key_code);
    EXPECT_EQ(redraws, (std::vector<int>{2, 30}));
    EXPECT_TRUE(key_input.key_from_remote);
}

}  // namespace
}  // namespace mardux
