// The fatal-error path and its conveniences: "$door.err", the message to
// sysop and caller, the 15-second pause and exit code 99; fail-stop file
// operations and record transfers; the debug log; input-error counting and
// the automatic-disconnect warning.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/text_file.h"

namespace mardux {

// The debug log (name set from CAPFILE or DEBUGn.OUT), open while debug_log_open.
extern text_file debug_log;
extern str<50> debug_log_name;
extern int16_t input_error_count;  // invalid answers since the last reset
extern int16_t last_time_warning;  // minutes left at the last warning; 99 at start

[[noreturn]] void fatal_exit(std::string_view message);
// Two bells and a line end on the screen, then fatal_exit("Error: " + message).
[[noreturn]] void fatal_error(std::string_view message);
// "[$5W$] Can't open: $3$" with the code and last_file_name.
[[noreturn]] void cant_open(int16_t code);
// "(15 second delay) Press (Enter): "; ends early when a local key waits.
void pause_before_exit();
int16_t must_open(std::string_view name, int mode, int16_t code);
void must_read(int16_t handle, void* buffer, uint16_t count);
void must_write(int16_t handle, const void* buffer, uint16_t count);
// $4$ := the name of the file behind the handle.
void set_failed_file(int16_t handle);
// Record transfers; an index beyond the last record ends the door with the
// beyond-EOF error, an index equal to the count reads nothing (the read
// failure) or appends. The *_record operations open and close the file; the
// handle ones work on a file the caller has open (and may have locked).
void read_record(std::string_view name, uint16_t index, void* buffer, uint16_t size);
void get_record(int16_t handle, uint16_t index, void* buffer, uint16_t size);
void put_record(int16_t handle, uint16_t index, const void* buffer, uint16_t size);
void write_record(std::string_view name, uint16_t index, const void* buffer, uint16_t size);
// Replaces the whole file with `size` bytes in one step, so it is never left
// truncated or half-written; a file that cannot be made ends the door with
// cant_open(code), a short write (a full disk) with the write failure.
void must_replace(std::string_view name, const void* data, uint32_t size, int16_t code);
void open_debug_log();
void close_debug_log();
// Counts an invalid answer; at `limit` the session ends; limit <= 0 resets.
void count_input_error(int16_t limit);
// In the last minutes, warns once per minute of the automatic disconnect.
void time_warning();

}  // namespace mardux
