// PCBoard's files as the board tool reads and writes them: whole files and records in
// place (plain C++ streams: a tool needs none of the door's sharing and retries), the
// fixed-width fields, the node status file's layout, a node's shared files from its
// PCBOARD.DAT, and the PCBOARD.SYS that PCBoard writes for a caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/node_status.h"
#include "door/pcboard_sys.h"
#include "door/users.h"

namespace pcbboard {

namespace fs = std::filesystem;
using mardux::node_record;
using mardux::pcboard_sys_record;
using mardux::user_record;
using mardux::usernet_header_rec;

constexpr int max_nodes = 255;  // the chat record's node byte

// ---- whole files and records in place (every failure is fail()) ----

std::vector<uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, const void* data, size_t size);
// Writes the bytes to a temporary file beside p (flushed to the disk) and names it: the
// caller renames it over p, so that p is never seen empty or in part. On failure the
// temporary file is gone and p untouched.
fs::path stage_file(const fs::path& p, const void* data, size_t size);
void discard_staged(const fs::path& staged);
// Makes a new file holding the bytes. A file (or a link) of that name already there is
// never touched: fail names it. A failed write leaves no new file behind.
void create_file(const fs::path& p, const void* data, size_t size);
// Replaces the existing file p whole (staged beside it, then renamed over it), keeping its
// permission bits: a reader opens either the old file or the new one, never a part.
void replace_file(const fs::path& p, const void* data, size_t size);
// Opens an existing file for reading and writing in place.
std::fstream open_in_place(const fs::path& p);
void read_at(std::fstream& f, const fs::path& p, std::streamoff pos, void* data, size_t size);
void write_at(std::fstream& f, const fs::path& p, std::streamoff pos, const void* data,
              size_t size);
// The lines of a text file, without their CR LF or LF.
std::vector<std::string> read_lines(const fs::path& p);

// A path from PCBOARD.DAT as a Linux path (the door accepts both separators).
fs::path board_path(std::string text);
// The node status file's name from line 41, as the door derives it: the first ".DAT"
// (upper case) has its extension turned into XXX.
std::string usernet_name_from_dat(std::string line41);

// A lock on `length` bytes of a file from `offset`, of the kind the door takes (a lock of
// the open file, not of the process), waited for and held until destroyed. A file system
// without locks gives none, and the door then runs unlocked too.
class range_lock {
  public:
    range_lock(const fs::path& p, int64_t offset, int64_t length = 1);
    ~range_lock();
    range_lock(const range_lock&) = delete;
    range_lock& operator=(const range_lock&) = delete;

  private:
    int fd_ = -1;
};
// A byte beyond any real end of a file: a lock on it orders whole changes to the file
// (such as adding a record) without covering any byte that readers lock.
constexpr int64_t whole_file_lock_offset = 0x7FFFFFF0;

// ---- fields ----

// The text of a field less its trailing characters of code 32 or less.
std::string trimmed(const char* field, size_t size);
// The node record's way of storing text: zero fill, then the trimmed text cut to the field.
void set_zero_filled(char* field, size_t size, std::string_view text);
void set_flag(char (&f)[2], bool on);
std::string upper(std::string s);
std::tm local_now();
std::string yymmdd(const std::tm& tm);
std::string hh_mm(const std::tm& tm);

// ---- the node status file ----

uint16_t bitmap_size(uint16_t node_count);
std::streamoff node_offset(const usernet_header_rec& h, uint16_t node);
std::streamoff in_use_byte(const usernet_header_rec& h, uint16_t node);
// The who list's text for a status letter, as the door shows it.
std::string status_text(uint8_t letter);

// The shared files named by a node's PCBOARD.DAT.
struct node_files {
    fs::path dat;
    fs::path users;
    fs::path usernet;
    std::vector<std::string> dat_lines;
};
node_files files_of_node(const fs::path& dir, int node);

// Reads the node status file's header and checks that it holds `node`.
usernet_header_rec usernet_header_for(std::fstream& f, const fs::path& p, int node);
void set_in_use(std::fstream& f, const fs::path& p, const usernet_header_rec& h, int node, bool on);
// Writes a node's record and its in-use bit.
void write_node(const fs::path& usernet, int node, const node_record& r, bool in_use);

// ---- PCBOARD.SYS ----

// What PCBoard writes before it starts a door for a caller who logged on now.
struct sys_caller {
    std::string name;  // full name; the first word is the first name
    uint16_t user = 0;
    char graphics = 'Y';  // 'Y', 'N' or '7'
    int minutes = 60;
    std::string speed = "9600";  // "Local" makes the session local
};
pcboard_sys_record caller_sys_record(const sys_caller& c, const std::tm& now);

}  // namespace pcbboard
