// Test support for real files: whole files read and written as bytes, and a
// fresh directory under the system's temporary directory for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace mardux::testing {

namespace fs = std::filesystem;

// The bytes of a file; empty when it cannot be read.
inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Creates and returns the directory `stem` followed by a random number under
// the system's temporary directory.
inline fs::path make_temp_dir(const std::string& stem) {
    fs::path dir = fs::temp_directory_path() / (stem + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

// A fixture whose directory `dir` is made before each test and removed with
// everything in it after; a derived fixture calls these first and last.
class TempDirTest : public ::testing::Test {
  protected:
    explicit TempDirTest(std::string stem) : stem_(std::move(stem)) {}
    void SetUp() override { dir = make_temp_dir(stem_); }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void put(const std::string& name, std::string_view bytes) const {
        write_bytes(dir / name, bytes);
    }
    std::string get(const std::string& name) const { return file_bytes(dir / name); }

    fs::path dir;

  private:
    std::string stem_;
};

}  // namespace mardux::testing
