// DOS file services over POSIX. A handle is the Linux file descriptor. A DOS
// name maps to a Linux path: `\` and `/` separate components, a drive prefix
// `X:` maps to the directory in ZULDRIVE_X (or `/`), and every component is
// looked up case-insensitively (an exact match first). Every descriptor is
// close-on-exec; region locks are open-file-description locks, so a lock
// belongs to its handle as under DOS. Tests can make chosen calls fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace pc {

// DOS error codes that the services return.
constexpr uint16_t dos_ok = 0;
constexpr uint16_t dos_invalid_function = 1;
constexpr uint16_t dos_file_not_found = 2;
constexpr uint16_t dos_path_not_found = 3;
constexpr uint16_t dos_too_many_open = 4;
constexpr uint16_t dos_access_denied = 5;
constexpr uint16_t dos_invalid_handle = 6;
constexpr uint16_t dos_invalid_access = 12;
constexpr uint16_t dos_not_same_device = 17;
constexpr uint16_t dos_no_more_files = 18;
constexpr uint16_t dos_read_fault = 30;
constexpr uint16_t dos_sharing_violation = 32;
constexpr uint16_t dos_lock_violation = 33;
constexpr uint16_t dos_file_exists = 80;

// The outcome of one DOS call: on success `error` is 0 and `value` holds the
// handle, the byte count or the new position; on failure `error` is the DOS code.
struct dos_call {
    uint16_t error = 0;
    uint32_t value = 0;
    bool ok() const { return error == 0; }
};

// The DOS code for a Linux errno value: ENOENT 2, ENOTDIR 3, EACCES, EPERM and
// EROFS 5, EMFILE 4, EBADF 6; `other` for those DOS has no code of its own.
// (The calls that take a name turn 2 into 3 where a directory is missing.)
uint16_t dos_error_for(int linux_errno, uint16_t other);

// The Linux path of a DOS name: separators, drive mapping, and for each
// component that exists a case-insensitive match; a missing component keeps
// the name as given.
std::string linux_path(std::string_view dos_name);

// Opens an existing file; mode 0 read, 1 write, 2 read and write. Shares freely.
dos_call file_open(std::string_view dos_name, int mode);
// Creates or truncates a file for reading and writing.
dos_call file_create(std::string_view dos_name);
// Creates a file for reading and writing only where none is (DOS's "create new
// file"): an existing one answers dos_file_exists and stays as it is. Counts
// as a create.
dos_call file_create_new(std::string_view dos_name);
// The descriptor is freed even when the close fails.
dos_call file_close(int handle);
dos_call file_read(int handle, void* buffer, uint16_t count);
// A full disk is a short count without an error, as under DOS. A count of 0
// cuts (or extends) the file at the position, as DOS does.
// Errors without a DOS code of their own answer dos_read_fault, as for reads.
dos_call file_write(int handle, const void* buffer, uint16_t count);
// method 0 from start, 1 from current, 2 from end; value is the new position.
dos_call file_seek(int handle, int32_t offset, int method);
// Locks or unlocks a byte region through this handle; a region held through
// another handle or process answers dos_lock_violation, a file system without
// such locks dos_invalid_function. A length of 0 locks nothing.
dos_call file_lock(int handle, uint32_t offset, uint32_t length);
dos_call file_unlock(int handle, uint32_t offset, uint32_t length);
// Whether a lock held through another handle or process covers part of the
// region; asks without taking it, so a holder starting meanwhile is never refused.
bool file_lock_held(int handle, uint32_t offset, uint32_t length);
// Lets (or stops) a handle pass to programs this one starts.
void file_inherit(int handle, bool inherit);
dos_call file_delete(std::string_view dos_name);
// Renames a file, as DOS does: never over an existing file (access denied),
// never to another device (dos_not_same_device); the source must exist.
dos_call file_rename(std::string_view from, std::string_view to);
// Renames a file over `to` in one step, an existing `to` replaced: how a
// finished copy takes the place of the old file. Same device only.
dos_call file_rename_over(std::string_view from, std::string_view to);
// Replaces the whole file with `data` in one step (a new file in the same
// directory, synced, renamed over the old, with the old one's permission bits;
// through a link, its target), so a crash or a full disk never leaves it
// truncated or half-written. Handles open on the old file keep the old data.
// The new file is ".NAME.new" beside NAME, so a replace cut short by a kill
// leaves at most that one, which the next replace of NAME takes away. Not for
// files that two processes replace at once.
dos_call file_replace(std::string_view dos_name, const void* data, uint32_t size);
// Size in bytes of an open file.
dos_call file_size(int handle);

// What tells one file from another: its device and inode. A name can come to
// lead to another file (a rename over it) while a handle keeps the old one.
struct file_identity {
    bool known = false;  // false: no such file, or it could not be looked at
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;  // last modification, nanoseconds since 1970
    uint64_t links = 0;       // its names: 0 once the last was removed or renamed over
};
// The file an open handle reads.
file_identity handle_identity(int handle);
// The file a DOS name leads to now.
file_identity name_identity(std::string_view dos_name);
// Both known, and the same file.
inline bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// One directory entry found by find_first / find_next.
struct find_entry {
    std::string name;  // the entry's Linux name
    bool is_dir = false;
    uint32_t size = 0;
    date_time stamp = {};  // last modification, local time (hundredths 0)
};
// Searches for entries matching a DOS pattern (`*` and `?` in the last
// component, compared case-insensitively), directories included. The search
// state is module-wide, as DOS keeps one disk transfer area.
dos_call find_first(std::string_view dos_pattern, find_entry* out);
dos_call find_next(find_entry* out);

// Fault injection for tests. The file services count their calls of each
// kind; the `nth` call from now of that kind (1 = the next one) fails, and so
// does every later one when `sticky`. A short write counts only writes and
// replaces, a refused lock only locks. Both renames count as `rename`. Up to 8
// at once; cleared by fault_clear.
enum class fault_op { open, create, read, write, seek, lock, close, replace, rename, any };
enum class fault_kind {
    io_error,      // the call fails with error `code` (default 5 for opens, 30 otherwise)
    short_write,   // a write stores half its bytes (none when asked for one) and succeeds;
                   // a replace fails and keeps the old file
    lock_refused,  // a lock answers dos_lock_violation
};
void fault_set(fault_op op, int nth, fault_kind kind, bool sticky = false, uint16_t code = 0);
void fault_clear();
// The calls of that kind (of every kind for `any`) since the program started,
// faulted or not; fault_clear leaves the counts.
long fault_calls(fault_op op);

}  // namespace pc
