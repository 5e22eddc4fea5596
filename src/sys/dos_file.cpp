// The DOS file layer over the platform's file services: shared opens, retries
// of opens and reads, one report line and a 3-second pause per unexpected
// error (an open in a missing directory is reported without the pause: it is
// never retried), names remembered by handle. Buffering is the text driver's
// business; turning failures into fatal errors is the error module's.
#include "sys/dos_file.h"

#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace mardux {

namespace {

// What DOS leaves in AX and DX:AX; shared by all operations, which makes them
// non-reentrant (no interrupt handler calls this layer).
int16_t ax = 0;
int32_t last_position = 0;
// Set while a report is being written to diag_out.
bool reporting = false;

// Indexes into file_op_names.
constexpr int op_open = 0;
constexpr int op_creat = 1;
constexpr int op_read = 4;
constexpr int op_write = 5;
constexpr int op_rseek = 6;
constexpr int op_lseek = 7;
constexpr int op_lock = 8;
constexpr int op_unlck = 9;

// The longest step of the delay loop, so a 3-second pause still notices the
// clock passing midnight and gives the processor away between steps.
constexpr int delay_step_ms = 5;

int16_t parse_retry_count(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    int32_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        value = value * 10 + (s[i] - '0');
        if (value > 32767) return 0;
    }
    return negative ? 0 : int16_t(value);
}

// The name as DOS sees it: up to a zero byte, without trailing characters of
// code 32 or less.
std::string_view trimmed_name(std::string_view name) {
    size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    while (!name.empty() && uint8_t(name.back()) <= 32)
        name.remove_suffix(1);
    return name;
}

// The trimmed name becomes last_file_name; one too long to keep shows its
// beginning and "...". False when nothing is left.
bool set_file_name(std::string_view name) {
    name = trimmed_name(name);
    if (name.size() > size_t(path_max)) {
        file_layer.last_file_name = name.substr(0, path_max - 3);
        file_layer.last_file_name += "...";
    } else {
        file_layer.last_file_name = name;
    }
    return !file_layer.last_file_name.empty();
}

// A name longer than path_max is never cut to another file's name: the call
// fails as for a missing directory.
bool name_too_long(std::string_view name) {
    return trimmed_name(name).size() > size_t(path_max);
}

void remember_name(int16_t handle) {
    if (handle >= 2 && handle <= 10) file_layer.open_file_names[handle] = file_layer.last_file_name;
}

// Examines the outcome of a call; a failure becomes one line on diag_out, AX
// := -1 and a 3-second pause (none when `pause` is false: a failure that is
// never retried). True when the call succeeded.
bool report_dos_error(const pc::dos_call& r, int op, bool pause = true) {
    file_layer.last_dos_error = r.error;
    if (r.ok()) return true;
    if (reporting) {
        // The report itself failed (diag_out is a file whose writes fail):
        // writing about it would recurse without end; the outer report pauses.
        ax = -1;
        return false;
    }
    reporting = true;
    std::string text;
    switch (r.error) {
        case pc::dos_file_not_found:
            text = "FILE NOT FOUND";
            break;
        case pc::dos_path_not_found:
            text = "DIR NOT FOUND";
            break;
        case pc::dos_access_denied:
            text = "ACCESS DENIED";
            break;
        default:
            text = std::to_string(r.error);
            break;
    }
    writeln_text(*file_layer.diag_out, " DOS error [" + text + "] on file [" +
                                           file_layer.last_file_name + "] during [" +
                                           file_op_names[op] + "]");
    reporting = false;
    ax = -1;
    if (pause) dos_delay(3000);
    return false;
}

// AX as DOS leaves it: the value on success, the error code on failure.
void set_ax(const pc::dos_call& r) {
    ax = int16_t(r.ok() ? r.value : r.error);
}

}  // namespace

dos_file_state file_layer;
const char* const file_op_names[10] = {"OPEN",  "CREAT", "CLOSE", "TIMES", "READ",
                                       "WRITE", "RSEEK", "LSEEK", "LOCK",  "UNLCK"};

int16_t dos_ax() {
    return ax;
}

void dos_file_init() {
    // A count below 1 would make no attempt at all, so it is taken as absent.
    file_layer.retry_count = parse_retry_count(pc::env_get("RETRY_COUNT"));
    if (file_layer.retry_count < 1) file_layer.retry_count = 5;
    file_layer.diag_out = &std_output;
}

int16_t dos_open(std::string_view name, int mode) {
    ax = -1;
    if (!set_file_name(name)) return -1;
    if (name_too_long(name)) {
        report_dos_error(pc::dos_call{pc::dos_path_not_found, 0}, op_open, false);
        return -1;
    }
    for (int attempt = 1; attempt <= file_layer.retry_count; ++attempt) {
        // Linux denies no other opener, which is what the deny-none sharing mode asks for.
        pc::dos_call r = pc::file_open(file_layer.last_file_name.view(), mode);
        set_ax(r);
        if (r.ok()) {
            file_layer.last_dos_error = 0;
            remember_name(ax);
            return ax;
        }
        if (r.error == pc::dos_file_not_found) {
            file_layer.last_dos_error = r.error;
            return -1;
        }
        // A missing directory is as final as a missing file: reported, but not
        // retried and not paused for. Other errors (sharing, locks, access)
        // may clear, and the report's pause spaces the attempts.
        if (r.error == pc::dos_path_not_found) {
            report_dos_error(r, op_open, false);
            return -1;
        }
        report_dos_error(r, op_open);
    }
    return -1;
}

int16_t dos_create(std::string_view name) {
    ax = -1;
    if (!set_file_name(name)) return -1;
    if (name_too_long(name)) {
        report_dos_error(pc::dos_call{pc::dos_path_not_found, 0}, op_creat);
        return -1;
    }
    pc::dos_call r = pc::file_create(file_layer.last_file_name.view());
    set_ax(r);
    if (!report_dos_error(r, op_creat)) return -1;
    remember_name(ax);
    return ax;
}

void dos_close(int16_t handle) {
    pc::dos_call r = pc::file_close(handle);
    set_ax(r);
}

int32_t dos_read(int16_t handle, void* buffer, uint16_t count) {
    int32_t result = -1;
    for (int attempt = 1; attempt <= file_layer.retry_count; ++attempt) {
        pc::dos_call r = pc::file_read(handle, buffer, count);
        set_ax(r);
        // The count as the 32 bits carry it: AX alone would read 32768 and
        // more as a negative count, which is a failure.
        if (report_dos_error(r, op_read)) return int32_t(r.value);
        result = -1;
        if (r.error != pc::dos_access_denied) break;
    }
    return result;
}

void dos_write(int16_t handle, const void* buffer, uint16_t count) {
    pc::dos_call r = pc::file_write(handle, buffer, count);
    set_ax(r);
    int32_t written = report_dos_error(r, op_write) ? int32_t(r.value) : -1;
    file_layer.write_was_short = written != int32_t(count);
}

void dos_lseek(int16_t handle, int32_t offset, int method) {
    pc::dos_call r = pc::file_seek(handle, offset, method);
    set_ax(r);
    last_position = report_dos_error(r, op_lseek) ? int32_t(r.value) : -1;
}

void dos_rseek(int16_t handle, uint16_t record, uint16_t record_size, int method) {
    uint32_t offset = uint32_t(record) * uint32_t(record_size);
    pc::dos_call r = pc::file_seek(handle, int32_t(offset), method);
    set_ax(r);
    last_position = report_dos_error(r, op_rseek) ? int32_t(r.value) : -1;
}

int32_t dos_tell() {
    return last_position;
}

void seek_text_end(int16_t handle) {
    dos_lseek(handle, 0, 2);
    int32_t end = dos_tell();
    int32_t p = end - 1;
    if (p < 0) return;
    p = p / 128 * 128;
    dos_lseek(handle, p, 0);
    uint8_t block[128];
    int16_t n = dos_read(handle, block, sizeof block);
    if (n < 0) {
        // Placing new text at the block's start would overwrite what the
        // block holds; the end of the file loses nothing.
        dos_lseek(handle, end, 0);
        return;
    }
    for (int16_t i = 0; i < n && block[i] != 26; ++i)
        ++p;
    dos_lseek(handle, p, 0);
}

bool dos_lock(int16_t handle, int32_t offset, uint16_t length) {
    pc::dos_call r = pc::file_lock(handle, uint32_t(offset), length);
    set_ax(r);
    file_layer.last_dos_error = r.error;
    switch (r.error) {
        case pc::dos_ok:
        case pc::dos_invalid_function:  // no file sharing: a single-user system runs unlocked
            return true;
        case pc::dos_access_denied:
        case pc::dos_sharing_violation:
        case pc::dos_lock_violation:  // held by someone else: the caller decides
            return false;
        default:
            report_dos_error(r, op_lock);
            return false;
    }
}

void dos_unlock(int16_t handle, int32_t offset, uint16_t length) {
    pc::dos_call r = pc::file_unlock(handle, uint32_t(offset), length);
    set_ax(r);
    file_layer.last_dos_error = r.error;
    switch (r.error) {
        case pc::dos_ok:
        case pc::dos_invalid_function:
        case pc::dos_access_denied:
        case pc::dos_sharing_violation:
        case pc::dos_lock_violation:
            return;
        default:
            report_dos_error(r, op_unlck);
    }
}

void dos_delete(std::string_view name) {
    if (!set_file_name(name) || name_too_long(name)) return;
    set_ax(pc::file_delete(file_layer.last_file_name.view()));
}

bool dos_exists(std::string_view name) {
    if (!set_file_name(name) || name_too_long(name)) return false;
    pc::find_entry entry;
    pc::dos_call r = pc::find_first(file_layer.last_file_name.view(), &entry);
    set_ax(r);
    return r.ok();
}

void make_empty_file(std::string_view name) {
    int16_t handle = dos_create(name);
    if (handle != -1) dos_close(handle);
}

void read_text_line(text_file& f, str<255>& line, int limit) {
    if (limit < 1) limit = 1;
    if (limit > 255) limit = 255;
    line.clear();
    // Next byte of the buffer, refilled by one plain read; -1 at the end of
    // the file and from a failed refill on, which the file's read_error keeps.
    auto peek = [&f]() -> int {
        if (f.buf_pos >= f.buf_end) {
            if (f.read_error != 0) return -1;
            pc::dos_call r = pc::file_read(f.handle, f.buf, f.buf_size);
            f.buf_pos = 0;
            f.buf_end = r.ok() ? uint16_t(r.value) : 0;
            if (!r.ok()) f.read_error = r.error;
            if (f.buf_end == 0) return -1;
        }
        return f.buf[f.buf_pos];
    };
    for (;;) {
        int c = peek();
        if (c < 0) break;
        if (int(line.size()) == limit) {
            // A line of exactly `limit` characters is whole: its line end
            // goes with it rather than coming back as an empty line.
            while (c == '\r') {
                ++f.buf_pos;
                c = peek();
            }
            if (c == '\n') ++f.buf_pos;
            return;
        }
        ++f.buf_pos;
        if (c == '\r') continue;
        if (c == '\n') return;
        if (c == 26) break;
        line.append(char(c));
    }
    if (line.empty()) line = "\x1a";
}

void dos_delay(int32_t ms) {
    int64_t start = int64_t(pc::bios_ticks()) * 55;
    for (;;) {
        int64_t now = int64_t(pc::bios_ticks()) * 55;
        if (now > start + ms || now < start) return;
        int64_t left = start + ms - now + 1;
        pc::idle_wait(int(left < delay_step_ms ? left : delay_step_ms));
    }
}

}  // namespace mardux
