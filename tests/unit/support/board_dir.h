// Test support for the door session and the fatal path: a temporary board
// directory that is also the current directory (where "$door.err" goes),
// the test clock, std_output collected into a string, and the door started.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "door/start_up.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/runtime_error.h"
#include "sys/text_file.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux::testing {

namespace fs = std::filesystem;

inline std::string& screen_text() {
    static std::string text;
    return text;
}

// std_output's operations in tests keep everything written in screen_text
// (collect_text at std_output.user).
inline int open_collect(text_file& f) {
    f.inout_op = f.flush_op = f.close_op = collect_text;
    f.buf_pos = 0;
    return 0;
}
// Where echo_screen copies the screen text: a death test's child leaves it
// there for the parent to read.
inline std::string& screen_file() {
    static std::string name = "SCREEN.OUT";
    return name;
}
inline int echo_screen(text_file& f) {
    std::ofstream(screen_file(), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    return collect_text(f);
}

// std_output into screen_text, and with to_file also into screen_file() in
// the current directory.
inline void collect_std_output(bool to_file = false) {
    screen_text().clear();
    std_output.mode = text_mode::output;
    std_output.open_op = open_collect;
    std_output.buf = std_output.own_buf;
    std_output.buf_size = sizeof std_output.own_buf;
    std_output.buf_pos = 0;
    std_output.user = &screen_text();
    std_output.inout_op = std_output.flush_op = to_file ? echo_screen : collect_text;
    std_output.close_op = collect_text;
}

inline std::string fixture(const std::string& name) {
    return file_bytes(fs::path(FIXTURES_DIR) / "door" / name);
}

// The command line as the door would get it (without the program).
inline void set_command_line(std::initializer_list<std::string_view> words) {
    session.param_count = 0;
    for (std::string_view w : words)
        session.params[session.param_count++] = w;
}

// A fresh directory under /tmp, made the current directory for the test.
class BoardDirTest : public TempDirTest {
  protected:
    BoardDirTest() : TempDirTest("mdxbd") {}
    void SetUp() override {
        old_cwd = fs::current_path();
        TempDirTest::SetUp();
        fs::current_path(dir);
        pc::test_clock_set({2024, 3, 15, 12, 0, 0, 0});
        // A test that ran a caller session leaves these behind; each test starts local.
        session.local_session = true;
        session.use_fossil = true;
        session.session_ended = false;
        collect_std_output();
        file_layer.diag_out = &std_output;
    }
    void TearDown() override {
        pc::fault_clear();
        pc::test_clock_off();
        fs::current_path(old_cwd);
        TempDirTest::TearDown();
    }
    // The door's globals as start-up sets them for the command line
    // "NONE <this directory>", and its break handlers.
    void start_door_here() const {
        set_command_line({"NONE", dir.string()});
        init_globals();
        install_break_handlers();
    }
    std::string door_err() const { return get("$door.err"); }
    std::string screen_file_text() const { return get(screen_file()); }

    fs::path old_cwd;
};

}  // namespace mardux::testing
