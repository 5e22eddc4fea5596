// Test support for line input, the More prompt, the node status file and the
// chat: a temporary directory as the current directory, the test clock, the
// headless PC screen behind std_output with every byte sent also kept, keys
// typed on the local keyboard, and node status files built byte by byte from
// the documented layout (not from the code under test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/console.h"
#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "door/chat_request.h"
#include "door/node_status.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sysop/status_line.h"
#include "sysop/sysop_chat.h"
#include "term/colour.h"
#include "term/line_input.h"
#include "term/output.h"
#include "unit/support/kit_state.h"
#include "unit/support/pcboard_sys_record.h"
#include "unit/support/temp_dir.h"

namespace mardux::testing {

namespace fs = std::filesystem;

// Every byte that reached std_output since the test began.
inline std::string& sent_text() {
    static std::string text;
    return text;
}

// std_output's operation in these tests: keep the bytes, then draw them on
// the PC screen through the console's ANSI interpreter.
inline int keep_and_draw(text_file& f) {
    sent_text().append(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    return ansi_flush(f);
}

// Keys that arrive while a key wait is idle: at each status-refresh second of
// a wait the next step moves the test clock on and types its keys. A wait
// with no step left ends the session (as a lost caller would), so a test
// that waits for a key nobody types fails instead of hanging.
struct wait_step {
    int64_t advance_ms;
    std::string keys;
};
inline std::vector<wait_step>& wait_steps() {
    static std::vector<wait_step> steps;
    return steps;
}
inline int& stuck_waits() {
    static int count = 0;
    return count;
}
inline void run_wait_second(int32_t elapsed, bool bell) {
    status_refresh(elapsed, bell);  // what the door's own hook does
    std::vector<wait_step>& steps = wait_steps();
    if (steps.empty()) {
        ++stuck_waits();
        session.session_ended = true;
        return;
    }
    wait_step step = steps.front();
    steps.erase(steps.begin());
    if (step.advance_ms != 0) pc::test_clock_advance_ms(step.advance_ms);
    pc::keyboard_feed(step.keys);
}

// The file time whose local date and time is t.
inline fs::file_time_type local_file_time(const pc::date_time& t) {
    std::tm tm = {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    std::time_t seconds = std::mktime(&tm);
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds));
}

// One node of a node status file as a test describes it.
struct test_node {
    uint8_t status = 0;
    uint16_t partner = 0;
    std::string name, city, activity;
    bool in_use = true;
    uint8_t unused = 0;  // byte 1 of the record
};
inline test_node node_rec(uint8_t status, uint16_t partner, std::string name, std::string city = "",
                          std::string activity = "", bool in_use = true) {
    test_node n;
    n.status = status;
    n.partner = partner;
    n.name = std::move(name);
    n.city = std::move(city);
    n.activity = std::move(activity);
    n.in_use = in_use;
    return n;
}

// Offsets of the node status file from its documented layout.
inline size_t bitmap_bytes(uint16_t count) {
    return (count + 7) / 8;
}
inline size_t record_at(uint16_t count, uint16_t node) {
    return 6 + 2 * bitmap_bytes(count) + size_t(node - 1) * 104;
}
inline size_t in_use_byte_at(uint16_t count, uint16_t node) {
    return 6 + bitmap_bytes(count) + (node - 1) / 8;
}
inline uint8_t in_use_bit(uint16_t node) {
    return uint8_t(1u << ((node - 1) % 8));
}

// A file for `count` nodes: version 145, record size 104, empty bitmaps and records.
inline std::string usernet_image(uint16_t count) {
    std::string image(record_at(count, 1) + size_t(count) * 104, '\0');
    image[0] = char(145);
    image[2] = char(count & 0xFF);
    image[3] = char(count >> 8);
    image[4] = char(104);
    return image;
}

inline void put_field(std::string& image, size_t at, size_t size, const std::string& text) {
    image.replace(at, size, std::string(size, '\0'));
    image.replace(at, text.size() < size ? text.size() : size, text.substr(0, size));
}

inline void put_node(std::string& image, uint16_t count, uint16_t node, const test_node& n) {
    size_t r = record_at(count, node);
    image[r] = char(n.status);
    image[r + 1] = char(n.unused);
    image[r + 2] = char(n.partner & 0xFF);
    image[r + 3] = char(n.partner >> 8);
    put_field(image, r + 4, 26, n.name);
    put_field(image, r + 30, 25, n.city);
    put_field(image, r + 55, 49, n.activity);
    size_t b = in_use_byte_at(count, node);
    if (n.in_use)
        image[b] = char(uint8_t(image[b]) | in_use_bit(node));
    else
        image[b] = char(uint8_t(image[b]) & ~in_use_bit(node));
}

// A clean state (unit/support/kit_state.h), a temporary directory as the
// current directory, the test clock at 2024-03-15 12:00:00 with the caller
// logged on then (1000 minutes left), a fresh 25-row screen, and the session
// settings of a local caller without graphics. A key wait that no step answers ends the session and
// fails the test (tests that end the session on purpose set allow_stuck_wait).
class DoorScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_kit_state();  // the session, board and caller records as a program starts
        old_cwd = fs::current_path();
        dir = make_temp_dir("qvch");
        fs::current_path(dir);
        pc::test_clock_set(start_time);
        dos_file_init();

        pc::env_unset("PCB");
        pc::env_unset("OVCRT");
        pc::env_unset("ZULTRNS");
        pc::screen_reset(25);
        pc::screen_set_monochrome(false);
        direct_video = true;
        cursor_moved = false;
        console_init();
        console_caller_window(caller_rows);
        std_output.inout_op = keep_and_draw;
        std_output.flush_op = keep_and_draw;
        sent_text().clear();
        pc::keyboard_clear();

        blank_pcboard_sys();
        std::memcpy(caller.pcb_sys.rec.printer_flag, " 0", 2);
        std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
        caller.pcb_sys.rec.time_limit = 1000;
        caller.pcb_sys.rec.logon_minute = int16_t(start_time.hour * 60 + start_time.minute);
        caller.user_rec.page_length = 0;
        caller.user_rec.expert_mode = 'N';
        caller.security_level = 20;
        key_input.input_from_file = false;
        answer_checks.last_time_warning = 99;
        answer_checks.input_error_count = 0;
        colours.colour_codes[0] = "0";
        colours.current_colour.clear();
        chat_requests.chat_poll_enabled = true;
        chat_requests.last_node_check = 0;
        wait_steps().clear();
        stuck_waits() = 0;
        allow_stuck_wait = false;
        hooks.wait_second = run_wait_second;
    }
    void TearDown() override {
        if (!allow_stuck_wait) {
            EXPECT_EQ(stuck_waits(), 0) << "a key wait found no key";
        }
        hooks.wait_second = status_refresh;
        wait_steps().clear();
        pc::fault_clear();
        pc::keyboard_clear();
        pc::test_clock_off();
        std_output.inout_op = ansi_flush;
        std_output.flush_op = ansi_flush;
        reset_kit_state();  // gives the board's heap strings back
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }

    // Keys as the console's terminal sends them (UTF-8 for characters above 127).
    static void type(std::string_view keys) { pc::keyboard_feed(keys); }
    // Keys typed only once the door waits for them, one step per wait.
    static void type_when_waiting(std::vector<wait_step> steps) { wait_steps() = std::move(steps); }
    // An absolute screen row without trailing blanks.
    static std::string row(int n) { return pc::screen_row_text(n); }
    static const std::string& sent() { return sent_text(); }
    static void forget_sent() { sent_text().clear(); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, const std::string& bytes) const {
        write_bytes(dir / name, bytes);
    }
    std::string get(const std::string& name) const { return file_bytes(dir / name); }

    // This node is `node` of a multi-node board whose node status file is USERNET.XXX here.
    void board_node(const char* node) {
        board.multi_node = true;
        savestr(board.node_number, node);
        savestr(board.usernet_file, path("USERNET.XXX"));
    }

    static constexpr pc::date_time start_time = {2024, 3, 15, 12, 0, 0, 0};
    fs::path old_cwd;
    fs::path dir;
    bool allow_stuck_wait = false;
};

}  // namespace mardux::testing
