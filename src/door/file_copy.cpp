// File copy and move through the file layer, as close-down uses them for the
// scheduled event's file: a copy moves in blocks as large as memory allows,
// and a copy that fails part-way never passes for the whole file.
#include "door/file_copy.h"

#include <string>

#include "platform/files.h"
#include "sys/dos_file.h"
#include "sys/memory.h"
#include "term/activity_log.h"

namespace mardux {

namespace {

constexpr uint16_t copy_block_max = 32768;
constexpr int32_t copy_memory_reserve = 2048;
// DOS's "insufficient disk space": a copy that stopped without a DOS error.
constexpr uint16_t copy_incomplete = 39;

}  // namespace

bool copy_file(std::string_view from, std::string_view to) {
    // The copy grows under a name of its own beside the destination, which
    // it replaces only once it is whole: a copy that fails leaves the old
    // destination as it was.
    std::string temp(to);
    temp += ".$$$";
    int16_t in = dos_open(from, 0);
    if (in == -1) return false;
    int16_t out = dos_create(temp);
    if (out == -1) {
        dos_close(in);
        return false;
    }
    int32_t block = copy_block_max;
    int32_t room = dos_maxavail() - copy_memory_reserve;
    if (room < block) block = room;
    if (block <= 0) {
        log_event("Can't allocate COPY_FILE buffer!", true);
        dos_close(in);
        dos_close(out);
        dos_delete(temp);
        return false;
    }
    dos_block buffer = nullptr;
    dos_getmem(buffer, uint16_t(block));
    bool disk_full = false;
    bool read_failed = false;
    for (;;) {
        int32_t got = dos_read(in, buffer, uint16_t(block));
        if (got < 0) {
            read_failed = true;
            break;
        }
        dos_write(out, buffer, uint16_t(got));
        if (file_layer.write_was_short) {
            disk_full = true;
            break;
        }
        if (got != block) break;
    }
    dos_freemem(buffer);
    dos_close(in);
    dos_close(out);
    if (disk_full) {
        dos_delete(temp);
        log_event("Sorry, no disk space for " + std::string(to), true);
        return false;
    }
    if (read_failed) {
        // The file layer has reported the error; half a file must not pass for the whole.
        dos_delete(temp);
        return false;
    }
    pc::dos_call r = pc::file_rename_over(temp, to);
    if (!r.ok()) {
        file_layer.last_dos_error = r.error;
        dos_delete(temp);
        log_event("Sorry, could not replace " + std::string(to), true);
        return false;
    }
    return true;
}

uint16_t move_file(std::string_view from, std::string_view to) {
    if (!pc::file_rename(from, to).ok()) {
        if (!copy_file(from, to))
            return file_layer.last_dos_error != 0 ? file_layer.last_dos_error : copy_incomplete;
        dos_delete(from);
        return 0;
    }
    // Rewriting the first byte gives the file the current date and time.
    int16_t h = dos_open(to, 2);
    if (h == -1) return file_layer.last_dos_error;
    char first = 0;
    uint16_t result = 0;
    int32_t got = dos_read(h, &first, 1);
    if (got < 0) {
        result = file_layer.last_dos_error;
    } else if (got == 1) {  // an empty file has no byte to rewrite and keeps its date
        dos_lseek(h, 0, 0);
        dos_write(h, &first, 1);
        if (file_layer.write_was_short)
            result = file_layer.last_dos_error != 0 ? file_layer.last_dos_error : copy_incomplete;
    }
    dos_close(h);
    return result;
}

}  // namespace mardux
