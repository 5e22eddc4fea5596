// The output core: put_text hands each text to the caller's line, the debug
// log, the printer and the local screen (std_output, whose ANSI interpreter is
// the console's), in that order, and polls the local keyboard once per call.
// It counts line ends for the pager and echoes an abort, through the line
// counter's verbs (state/io.h). Sending, flow control and carrier belong to
// the communication modules.
#include "term/output.h"
#include "term/debug_log.h"

#include <algorithm>
#include <string>

#include "comm/carrier.h"
#include "comm/comm.h"
#include "comm/console.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/runtime_error.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/macros.h"

namespace mardux {

namespace {

constexpr int runtime_not_open_for_output = 105;

// A text file that is not open for output is the run-time's I/O error 105.
void write_checked(text_file& f, std::string_view s) {
    if (f.mode != text_mode::output && f.mode != text_mode::inout)
        runtime_error(runtime_not_open_for_output);
    write_text(f, s);
}

// The local keyboard, once: sysop keys act at once, Control-K aborts the
// output, other keys wait in pending_keys (dropped when it is full).
void poll_local_keyboard() {
    if (!console_key_pressed()) return;
    uint8_t key = console_read_key();
    if (key == 0) {
        read_sysop_key();
    } else if (key == 11) {
        purge_buffers();
    } else if (key != lost_key_code) {
        if (io.pending_keys.size() < io.pending_keys.capacity()) io.pending_keys += char(key);
    }
}

void printer_timed_out() {
    io.printer_echo = false;
    caller.pcb_sys.rec.printer_flag[0] = ' ';
    caller.pcb_sys.rec.printer_flag[1] = '0';
}

}  // namespace

// Printer n is the file or device that ZULPRNn names; none, or one that cannot
// be opened or takes a character short, is the BIOS time-out status.
void print_text(std::string_view s) {
    if (board.printer_port == 0 || s.empty()) return;
    std::string name = pc::env_get("ZULPRN" + std::to_string(board.printer_port));
    int handle = -1;
    if (!name.empty()) {
        pc::dos_call opened = pc::file_open(name, 1);
        if (!opened.ok() && opened.error == pc::dos_file_not_found) opened = pc::file_create(name);
        if (opened.ok()) {
            handle = int(opened.value);
            pc::file_seek(handle, 0, 2);
        }
    }
    if (handle < 0) {
        printer_timed_out();
        return;
    }
    for (char c : s) {
        pc::dos_call written = pc::file_write(handle, &c, 1);
        if (!written.ok() || written.value != 1) {
            printer_timed_out();
            break;
        }
    }
    pc::file_close(handle);
}

void put_text(std::string_view s) {
    // A copy, cut to 255 characters: what s shows may change while it is sent
    // (current_line, say). Not a str<255>, which would clear all of its bytes.
    char copy[255];
    const size_t length = s.size() < sizeof copy ? s.size() : sizeof copy;
    std::copy(s.data(), s.data() + length, copy);
    std::string_view text(copy, length);
    if (abort_pending()) {
        redraw_after_abort();
        put_text("^K");
        new_line();
    }
    poll_local_keyboard();
    if (text.empty()) return;
    if (!session.local_session) comm_send(text);
    if (session.debug_log_open) write_checked(debug_log, text);
    if (io.printer_echo) print_text(text);
    // The caller has had the bell; with the alarm off only the console loses it.
    if (text.front() == 7 && caller.pcb_sys.rec.caller_alarm_flag[0] == ' ') text.remove_prefix(1);
    if (text.empty()) return;
    if (text.front() == '\r')
        io.current_line.clear();
    else
        io.current_line += text;
    if (caller.pcb_sys.rec.display_flag[0] == '-' && !console_show(text))
        write_checked(std_output, text);
}

void put_char(char c) {
    put_text(std::string_view(&c, 1));
}

void new_line() {
    uart_throttle();
    check_carrier();
    put_text("\r");
    put_text("\n");
    count_line();
}

void trace_text(std::string_view s) {
    if (s.size() < 3 || !env_is_on("ZULTRNS")) return;
    std::string traced = "{";
    traced += s;
    traced += "}";
    put_text(traced);
    new_line();
}

void show_text(std::string_view s) {
    trace_text(s);
    put_text(s);
}

void show_line(std::string_view s) {
    show_text(s);
    new_line();
}

void show_door_text(std::string_view s) {
    trace_text(s);
    str<255> text = s;
    // Colours and values only: no acting macro is found.
    (void)expand_macros(text);
    put_text(text);
}

void ring_bell() {
    put_char('\a');
}

void put_spaces(uint8_t n) {
    if (n == 0) return;
    put_text(std::string(n, ' '));
}

void put_space() {
    put_spaces(1);
}

void erase_line(uint8_t n) {
    if (io.printer_echo) print_text("\n");
    size_t length = io.current_line.size();
    if (session.graphics_on) {
        show_text("\r\033[K");
    } else {
        put_char('\r');
        size_t blanks = length + n;
        put_spaces(uint8_t(blanks > 255 ? 255 : blanks));
        put_char('\r');
    }
    send_default_colour();
}

void send_default_colour() {
    put_text(colour_by_index(0));
}

void clear_to_eol() {
    put_text("\033[K");
}

}  // namespace mardux
