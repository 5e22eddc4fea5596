// The fatal-error path and its conveniences: the fatal report (through the
// hook table) and exit code 99; fail-stop file operations and record transfers.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/text_file.h"

namespace mardux {

[[noreturn]] void fatal_exit(std::string_view message);
// Two bells and a line end on the screen, then fatal_exit("Error: " + message).
[[noreturn]] void fatal_error(std::string_view message);
// "[$5W$] Can't open: $3$" with the code and last_file_name.
[[noreturn]] void cant_open(int16_t code);
int16_t must_open(std::string_view name, int mode, int16_t code);
void must_read(int16_t handle, void* buffer, uint16_t count);
// Up to count bytes (fewer at the end of the file); only a read that fails
// ends the door with the read failure.
uint16_t must_read_some(int16_t handle, void* buffer, uint16_t count);
// Seeks to offset from the start; a failed seek ends the door with the seek failure.
void must_seek(int16_t handle, int32_t offset);
void must_write(int16_t handle, const void* buffer, uint16_t count);
// Ends the door with the read failure when a read of the text file failed
// (its read_error): for readers whose every line counts, to which a failed
// read must not pass for the end of the file.
void must_have_read(const text_file& f);
// $4$ := the name of the file behind the handle.
void set_failed_file(int16_t handle);
// Record transfers; an index beyond the last record ends the door with the
// beyond-EOF error, an index equal to the count reads nothing (the read
// failure) or appends; a failed seek to the record ends it with the seek
// failure before anything is transferred. The *_record operations open and close the file; the
// handle ones work on a file the caller has open (and may have locked).
void read_record(std::string_view name, uint16_t index, void* buffer, uint16_t size);
void get_record(int16_t handle, uint16_t index, void* buffer, uint16_t size);
void put_record(int16_t handle, uint16_t index, const void* buffer, uint16_t size);
void write_record(std::string_view name, uint16_t index, const void* buffer, uint16_t size);
// Replaces the whole file with `size` bytes in one step, so it is never left
// truncated or half-written; a file that cannot be made ends the door with
// cant_open(code), a short write (a full disk) with the write failure.
void must_replace(std::string_view name, const void* data, uint32_t size, int16_t code);

}  // namespace mardux
