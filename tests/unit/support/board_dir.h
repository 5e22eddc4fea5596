// Test support for the door session and the fatal path: a temporary board
// directory that is also the current directory (where "$door.err" goes),
// the test clock, and std_output collected into a string.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>

#include "state/session.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sys/dos_file.h"
#include "sys/text_file.h"

namespace mardux::testing {

namespace fs = std::filesystem;

inline std::string& screen_text() {
    static std::string text;
    return text;
}

// std_output's operations in tests: everything written is kept in screen_text.
inline int collect_screen(text_file& f) {
    screen_text().append(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    f.buf_pos = 0;
    return 0;
}
inline int open_collect(text_file& f) {
    f.inout_op = f.flush_op = f.close_op = collect_screen;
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
    return collect_screen(f);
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
    std_output.inout_op = std_output.flush_op = to_file ? echo_screen : collect_screen;
    std_output.close_op = collect_screen;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string fixture(const std::string& name) {
    return read_file(fs::path(FIXTURES_DIR) / "door" / name);
}

// The command line as the door would get it (without the program).
inline void set_command_line(std::initializer_list<std::string_view> words) {
    param_count = 0;
    for (std::string_view w : words)
        params[param_count++] = w;
}

// A fresh directory under /tmp, made the current directory for the test.
class BoardDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd = fs::current_path();
        dir = fs::temp_directory_path() / ("mdxbd" + std::to_string(std::random_device{}()));
        fs::create_directory(dir);
        fs::current_path(dir);
        pc::test_clock_set({2024, 3, 15, 12, 0, 0, 0});
        // A test that ran a caller session leaves these behind; each test starts local.
        local_session = true;
        use_fossil = true;
        session_ended = false;
        collect_std_output();
        diag_out = &std_output;
    }
    void TearDown() override {
        pc::fault_clear();
        pc::test_clock_off();
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, const std::string& bytes) const {
        write_file(dir / name, bytes);
    }
    std::string get(const std::string& name) const { return read_file(dir / name); }
    std::string door_err() const { return get("$door.err"); }
    std::string screen_file_text() const { return get(screen_file()); }

    fs::path old_cwd;
    fs::path dir;
};

}  // namespace mardux::testing
