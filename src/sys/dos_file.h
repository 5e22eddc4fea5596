// The DOS file layer: every file the kit touches through a handle goes through
// here. Opens share with every other node, opens and reads are retried,
// unexpected errors become one report line on diag_out and a 3-second pause,
// and the name of each open file is remembered by handle. The layer never
// ends the program; the fail-stop operations of the error module sit on top.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"
#include "sys/text_file.h"

namespace mardux {

// The file layer's state, written by this module only (diag_out also by the debug log).
struct dos_file_state {
    // Attempts that dos_open and dos_read make; from RETRY_COUNT, 5 by default.
    int16_t retry_count = 5;
    // The DOS code of the last call examined for errors (0 after a success).
    uint16_t last_dos_error = 0;
    // The name last given to dos_open, dos_create, dos_delete or dos_exists;
    // every error report shows it.
    path_str last_file_name;
    // Names of open files by handle 2..10 (entries 0 and 1 unused); never cleared.
    path_str open_file_names[11] = {};
    // Set by every dos_write: the write failed or wrote fewer bytes than asked.
    bool write_was_short = false;
    // Receives the layer's error reports: standard output, or the debug log while open.
    text_file* diag_out = &std_output;

    void reset() { *this = dos_file_state{}; }
};

extern dos_file_state file_layer;

// The AX word the last operation left: its handle or count on success, the DOS
// code of a failure, -1 once a failure was reported (the text driver's open result).
int16_t dos_ax();
// Operation names of the error reports, indexed as the operations report them.
extern const char* const file_op_names[10];

// Start-up: retry_count from RETRY_COUNT (5 unless it is a number from 1 to
// 32767); diag_out := standard output.
void dos_file_init();

int16_t dos_open(std::string_view name, int mode);  // mode 0 read, 1 write, 2 both; -1 on failure
int16_t dos_create(std::string_view name);          // -1 on failure
void dos_close(int16_t handle);
// Bytes read (a full 65535 included), 0 at the end, -1 on failure.
int32_t dos_read(int16_t handle, void* buffer, uint16_t count);
void dos_write(int16_t handle, const void* buffer, uint16_t count);
void dos_lseek(int16_t handle, int32_t offset, int method);
void dos_rseek(int16_t handle, uint16_t record, uint16_t record_size, int method);
int32_t dos_tell();  // the position left by the last seek
// Positions a file opened for appending at its first Ctrl-Z in the last 128-byte block.
void seek_text_end(int16_t handle);
bool dos_lock(int16_t handle, int32_t offset, uint16_t length);
void dos_unlock(int16_t handle, int32_t offset, uint16_t length);
void dos_delete(std::string_view name);
bool dos_exists(std::string_view name);
void make_empty_file(std::string_view name);
// Reads one line straight from the text file's buffer (its own or a larger one
// installed): CR skipped, LF or Ctrl-Z ends it, at most `limit` (1..255)
// characters; the single character 26 at the end. Refills are one plain read;
// a failed one ends the text as the end does and sets the file's read_error.
void read_text_line(text_file& f, str<255>& line, int limit);
// Waits ms milliseconds by the BIOS tick clock (ends early past midnight).
void dos_delay(int32_t ms);

}  // namespace mardux
