// The fatal-error path and the fail-stop operations built on the file layer:
// every failure that the door cannot recover from ends here with "$door.err",
// the caller told, the serial channel closed, a pause and exit code 99. The
// debug log, the input-error count and the last-minutes warning live here too.
#include "sys/fatal.h"

#include <cstring>
#include <string>

#include "comm/comm.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "door/session.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sys/dos_file.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/macros.h"
#include "term/output.h"

namespace mardux {

text_file debug_log;
str<50> debug_log_name;
int16_t input_error_count = 0;
int16_t last_time_warning = 99;

namespace {

// Set while fatal_exit runs. A second fatal error raised by what the first
// one calls (the screen, the caller's line, the logs) would otherwise start
// the path over and over.
bool in_fatal_exit = false;

// last_file_name as the file layer prepares a name: cut to 64, trailing
// characters of code 32 or less removed.
void set_last_file_name(std::string_view name) {
    if (name.size() > 64) name = name.substr(0, 64);
    while (!name.empty() && uint8_t(name.back()) <= 32)
        name.remove_suffix(1);
    last_file_name = name;
}

[[noreturn]] void write_failure(uint16_t written, uint16_t count) {
    msg_param5 = written;
    msg_param6 = count;
    fatal_error("WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$");
}

// The index check shared by reads and writes: the file's length in records.
void check_index(int16_t handle, uint16_t index, uint16_t size, const char* message) {
    dos_lseek(handle, 0, 2);
    int32_t length = dos_tell();
    uint32_t records = size == 0 || length < 0 ? 0 : uint32_t(length) / size;
    if (index > records) {
        set_failed_file(handle);
        msg_param5 = index;
        msg_param6 = uint16_t(records);
        fatal_error(message);
    }
}

}  // namespace

void fatal_exit(std::string_view message) {
    if (in_fatal_exit) {
        // The first run has recorded what it could; end as it would. The exit
        // restores the terminals and the serial device.
        pc::exit_process(99);
    }
    in_fatal_exit = true;

    str<255> text = message;
    expand_macros(text);
    str<255> heading = "@SYSDATE@ @SYSTIME@ ($NODE$) @USER@ in ";
    heading += program_name;
    heading += " ";
    heading += kit_version;
    expand_macros(heading);

    text_file error_log;
    assign_text(error_log, "$door.err");
    if (append_text(error_log) == 0) {
        writeln_text(error_log, heading.view());
        writeln_text(error_log, " " + text);
        close_text(error_log);
    }

    new_line();
    writeln_text(std_output, heading.view());
    log_event(text.view(), true);
    writeln_text(std_output);
    if (!local_session) show_line("Fatal Error!  Returning to system...");

    comm_close();
    close_debug_log();
    pause_before_exit();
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
    msg_param3 = last_file_name;
    msg_param5 = uint16_t(code);
    fatal_error("[$5W$] Can't open: $3$");
}

void pause_before_exit() {
    write_text(std_output, "(15 second delay) Press (Enter): \a\a");
    flush_text(std_output);
    for (int i = 0; i < 150; ++i) {
        if (console_key_pressed()) return;
        delay_ms(100);
    }
}

int16_t must_open(std::string_view name, int mode, int16_t code) {
    int16_t handle = dos_open(name, mode);
    if (handle == -1) cant_open(code);
    return handle;
}

void must_read(int16_t handle, void* buffer, uint16_t count) {
    msg_param7 = dos_tell();
    int16_t n = dos_read(handle, buffer, count);
    if (uint16_t(n) != count) {
        set_failed_file(handle);
        msg_param5 = count;
        msg_param6 = uint16_t(n);  // -1, a failed read, shows as 65535
        fatal_error("READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$");
    }
}

void must_write(int16_t handle, const void* buffer, uint16_t count) {
    dos_write(handle, buffer, count);
    if (write_was_short) {
        set_failed_file(handle);
        write_failure(uint16_t(dos_ax()), count);
    }
}

void set_failed_file(int16_t handle) {
    if (handle >= 2 && handle <= 10) last_file_name = open_file_names[handle];
    msg_param4 = last_file_name;
}

void read_record(std::string_view name, uint16_t index, void* buffer, uint16_t size) {
    int16_t handle = must_open(name, 0, 9999);
    get_record(handle, index, buffer, size);
    dos_close(handle);
}

void get_record(int16_t handle, uint16_t index, void* buffer, uint16_t size) {
    check_index(handle, index, size, "ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    dos_rseek(handle, index, size, 0);
    must_read(handle, buffer, size);
}

void put_record(int16_t handle, uint16_t index, const void* buffer, uint16_t size) {
    check_index(handle, index, size, "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    dos_rseek(handle, index, size, 0);
    must_write(handle, buffer, size);
}

void write_record(std::string_view name, uint16_t index, const void* buffer, uint16_t size) {
    int16_t handle = must_open(name, 2, 9998);
    put_record(handle, index, buffer, size);
    dos_close(handle);
}

void must_replace(std::string_view name, const void* data, uint32_t size, int16_t code) {
    set_last_file_name(name);
    if (last_file_name.empty()) cant_open(code);
    pc::dos_call r = pc::file_replace(last_file_name.view(), data, size);
    last_dos_error = r.error;
    msg_param4 = last_file_name;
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

void open_debug_log() {
    assign_text(debug_log, debug_log_name.view());
    bool ok = append_text(debug_log) == 0;
    debug_log_open = ok;
    debug_enabled = ok;
    if (ok) diag_out = &debug_log;
}

void close_debug_log() {
    if (!debug_log_open) return;
    close_text(debug_log);
    debug_log_open = false;
    debug_enabled = false;
    diag_out = &std_output;
}

void count_input_error(int16_t limit) {
    if (limit <= 0) {
        input_error_count = 0;
        return;
    }
    ++input_error_count;
    if (input_error_count >= limit) {
        new_line();
        log_event("Excessive Input Errors!", true);
        session_ended = true;
    }
}

void time_warning() {
    int16_t m = time_left();
    if (m == last_time_warning || door_mode != '-') return;
    last_time_warning = m;
    if (m >= 5) return;
    erase_line(0);
    msg_param5 = uint16_t(m < 0 ? 0 : m);
    show_macro_text("$RED$Warning: Automatic disconnect in ($5W$) minute");
    show_line(m == 1 ? "! " : "s! ");
    ring_bell();
    request_redraw();
}

}  // namespace mardux
