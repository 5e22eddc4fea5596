// The fatal-error path and the fail-stop operations built on the file layer:
// every failure that the door cannot recover from ends here with exit code
// 99. What the sysop and the caller are told on the way ("$door.err", the
// screen, the caller's line, the pause) is the fatal report above this layer,
// reached through the hook table; without it the message goes to standard output.
#include "sys/fatal.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "sys/dos_file.h"
#include "sys/hooks.h"
#include "sys/message_params.h"
#include "sys/utils.h"

namespace mardux {

namespace {

// Set while fatal_exit runs. A second fatal error raised by what the first
// one calls (the screen, the caller's line, the logs) would otherwise start
// the path over and over.
bool in_fatal_exit = false;

// last_file_name as the file layer prepares a name: cut to path_max, trailing
// characters of code 32 or less removed.
void set_last_file_name(std::string_view name) {
    while (!name.empty() && uint8_t(name.back()) <= 32)
        name.remove_suffix(1);
    file_layer.last_file_name = name;
}

[[noreturn]] void write_failure(uint16_t written, uint16_t count) {
    msg.param5 = written;
    msg.param6 = count;
    fatal_error("WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$");
}

[[noreturn]] void seek_failure(int16_t handle, int32_t wanted) {
    set_failed_file(handle);
    msg.param7 = wanted;
    fatal_error("SEEK FAILURE, FN=$4$ P=$7L$");
}

[[noreturn]] void read_failure(int16_t handle, uint16_t count, int32_t n) {
    set_failed_file(handle);
    msg.param5 = count;
    msg.param6 = uint16_t(n);  // -1, a failed read, shows as 65535
    fatal_error("READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$");
}

// The index check shared by reads and writes: the file's length in records.
void check_index(int16_t handle, uint16_t index, uint16_t size, const char* message) {
    dos_lseek(handle, 0, 2);
    int32_t length = dos_tell();
    if (length < 0) seek_failure(handle, -1);
    uint32_t records = size == 0 ? 0 : uint32_t(length) / size;
    if (index > records) {
        set_failed_file(handle);
        msg.param5 = index;
        msg.param6 = uint16_t(records);
        fatal_error(message);
    }
}

// Seeks to the record; a seek that fails (the layer has reported it) ends the
// door, as a transfer at whatever position the file was left would read or
// overwrite another record.
void seek_record(int16_t handle, uint16_t index, uint16_t size) {
    dos_rseek(handle, index, size, 0);
    const auto wanted = int32_t(uint32_t(index) * size);
    if (dos_tell() != wanted) seek_failure(handle, wanted);
}

}  // namespace

void fatal_exit(std::string_view message) {
    if (in_fatal_exit) {
        // The first run has recorded what it could; end as it would. The exit
        // restores the terminals and the serial device.
        pc::exit_process(99);
    }
    in_fatal_exit = true;
    if (hooks.fatal_report) {
        hooks.fatal_report(message);
    } else {
        writeln_text(std_output, message);
        flush_text(std_output);
    }
    pc::exit_process(99);
}

void fatal_error(std::string_view message) {
    // Raised by what the fatal path itself calls: its own screen write below
    // would start the same failure again.
    if (in_fatal_exit) pc::exit_process(99);
    write_text(std_output, "\a\a\r\n");
    std::string text = "Error: ";
    text += message.substr(0, message.size() < 128 ? message.size() : 128);
    fatal_exit(text);
}

void cant_open(int16_t code) {
    // The Linux path that was tried, as the platform maps the name (its drive,
    // separators and each component's case), not the upper-cased DOS name.
    msg.param3 = pc::linux_path(file_layer.last_file_name.view());
    msg.param5 = uint16_t(code);
    fatal_error("[$5W$] Can't open: $3$");
}

int16_t must_open(std::string_view name, int mode, int16_t code) {
    int16_t handle = dos_open(name, mode);
    if (handle == -1) cant_open(code);
    return handle;
}

void must_read(int16_t handle, void* buffer, uint16_t count) {
    msg.param7 = dos_tell();
    int32_t n = dos_read(handle, buffer, count);
    if (uint16_t(n) != count) read_failure(handle, count, n);
}

uint16_t must_read_some(int16_t handle, void* buffer, uint16_t count) {
    msg.param7 = dos_tell();
    int32_t n = dos_read(handle, buffer, count);
    if (n < 0) read_failure(handle, count, n);
    return uint16_t(n);
}

void must_seek(int16_t handle, int32_t offset) {
    dos_lseek(handle, offset, 0);
    if (dos_tell() != offset) seek_failure(handle, offset);
}

void must_write(int16_t handle, const void* buffer, uint16_t count) {
    dos_write(handle, buffer, count);
    if (file_layer.write_was_short) {
        set_failed_file(handle);
        write_failure(uint16_t(dos_ax()), count);
    }
}

void must_have_read(const text_file& f) {
    if (f.read_error == 0) return;
    set_failed_file(f.handle);
    msg.param5 = f.buf_size;
    msg.param6 = 0xffff;
    fatal_error("READ FAILURE, FN=$4$ B=$5W$ N=$6W$");
}

void set_failed_file(int16_t handle) {
    if (handle >= 2 && handle <= 10) file_layer.last_file_name = file_layer.open_file_names[handle];
    msg.param4 = file_layer.last_file_name;
}

void read_record(std::string_view name, uint16_t index, void* buffer, uint16_t size) {
    int16_t handle = must_open(name, 0, 9999);
    get_record(handle, index, buffer, size);
    dos_close(handle);
}

void get_record(int16_t handle, uint16_t index, void* buffer, uint16_t size) {
    check_index(handle, index, size, "ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    seek_record(handle, index, size);
    must_read(handle, buffer, size);
}

void put_record(int16_t handle, uint16_t index, const void* buffer, uint16_t size) {
    check_index(handle, index, size, "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    seek_record(handle, index, size);
    must_write(handle, buffer, size);
}

void write_record(std::string_view name, uint16_t index, const void* buffer, uint16_t size) {
    int16_t handle = must_open(name, 2, 9998);
    put_record(handle, index, buffer, size);
    dos_close(handle);
}

void must_replace(std::string_view name, const void* data, uint32_t size, int16_t code) {
    set_last_file_name(name);
    if (file_layer.last_file_name.empty()) cant_open(code);
    pc::dos_call r = pc::file_replace(file_layer.last_file_name.view(), data, size);
    file_layer.last_dos_error = r.error;
    msg.param4 = file_layer.last_file_name;
    if (r.ok() && r.value >= size) return;
    if (r.ok()) write_failure(uint16_t(r.value), uint16_t(size));
    switch (r.error) {
        case pc::dos_file_not_found:
        case pc::dos_path_not_found:
        case pc::dos_too_many_open:
        case pc::dos_access_denied:
            cant_open(code);
        default:
            write_failure(0xffff, uint16_t(size));
    }
}

}  // namespace mardux
