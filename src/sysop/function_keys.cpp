// The sysop's function keys: an extended local key, found by the key wait or
// by the output core, is acted on at once and ends with a status-line redraw
// in the form the key selects. Flags and time credit are changed here; the
// chat, the shell, the input file and the lock-out are their own modules'.
#include "sysop/function_keys.h"

#include <cstring>
#include <string>

#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "door/node_status.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sysop/shell.h"
#include "sysop/status_line.h"
#include "sysop/sysop_chat.h"
#include "term/debug_log.h"
#include "term/activity_log.h"
#include "term/display_file.h"
#include "term/line_input.h"
#include "term/output.h"

namespace mardux {

namespace {

constexpr uint8_t scan_f2 = 0x3C;
constexpr uint8_t scan_f3 = 0x3D;
constexpr uint8_t scan_f4 = 0x3E;
constexpr uint8_t scan_f5 = 0x3F;
constexpr uint8_t scan_f7 = 0x41;
constexpr uint8_t scan_f8 = 0x42;
constexpr uint8_t scan_f9 = 0x43;
constexpr uint8_t scan_f10 = 0x44;
constexpr uint8_t scan_up = 0x48;
constexpr uint8_t scan_down = 0x50;
constexpr uint8_t scan_alt_b = 0x30;
constexpr uint8_t scan_alt_f = 0x21;
constexpr uint8_t scan_alt_i = 0x17;
constexpr uint8_t scan_alt_m = 0x32;
constexpr uint8_t scan_alt_n = 0x31;
constexpr uint8_t scan_alt_p = 0x19;
constexpr uint8_t scan_alt_x = 0x2D;
constexpr uint8_t scan_shift_f1 = 0x54;
constexpr uint8_t scan_shift_f10 = 0x5D;
constexpr uint8_t scan_home = 0x47;
constexpr uint8_t scan_pgup = 0x49;
constexpr uint8_t scan_pgdn = 0x51;

// A two-character PCBOARD.SYS flag: "-1" on, " 0" off; only '-' counts as on.
void toggle_flag(char* flag) {
    std::memcpy(flag, flag[0] == '-' ? " 0" : "-1", 2);
}

// The sysop flag holds at most one of the letters; the same key takes it back.
void toggle_sysop_flag(char letter) {
    char& flag = pcb_sys.rec.sysop_flag;
    flag = flag == letter ? ' ' : letter;
}


// Low 16 bits of this frame's address: the nearest figure to the stack
// offset that the diagnostic line showed.
uint16_t stack_position() {
    return uint16_t(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & 0xFFFF);
}

// The overlay figures (B, R, T, L) are 0: there is no overlay manager.
void show_memory_line() {
    std::string line = "[A" + std::to_string(dos_maxavail()) + "/B0/R0/T0/L0]" +
                       std::to_string(stack_position()) + "/" + std::to_string(heap_max_avail);
    writeln_text(std_output, line);
}

void function_key_text(int n) {
    pending_keys = heap_view(function_key_texts[n]);
    pending_keys += '\r';
}

void act_on(uint8_t scan) {
    pcboard_sys_record& sys = pcb_sys.rec;
    switch (scan) {
        case scan_f2:
            sysop_lock_out();
            break;
        case scan_f3:
            toggle_flag(sys.printer_flag);
            break;
        case scan_f4:
            toggle_flag(sys.page_bell_flag);
            break;
        case scan_f5:
            sysop_shell();
            break;
        case scan_f7:
            toggle_flag(sys.caller_alarm_flag);
            break;
        case scan_f8:
            log_event("Automatic Disconnect Completed!", false);
            show_file("ZULDUMP");
            session_ended = true;
            break;
        case scan_f9:
            toggle_flag(sys.display_flag);
            break;
        case scan_f10:
            sysop_chat();
            request_redraw();
            break;
        case scan_up:
            add_time_credit(300);
            break;
        case scan_down:
            add_time_credit(sys.minutes_left >= 5 ? -300 : -60);
            break;
        case scan_alt_b:
            show_memory_line();
            break;
        case scan_alt_f:
            if (debug_log_open)
                close_debug_log();
            else
                open_debug_log();
            break;
        case scan_alt_i:
            sysop_input_file();
            break;
        case scan_alt_m:
            show_who_list();
            request_redraw();
            break;
        case scan_alt_n:
            toggle_sysop_flag('N');
            break;
        case scan_alt_p:
            printer_echo = !printer_echo;
            // The printer takes plain text: no colour codes from now on.
            if (printer_echo) {
                graphics_on = false;
                sys.graphics_letter = 'N';
            }
            break;
        case scan_alt_x:
            toggle_sysop_flag('X');
            break;
        default:
            if (scan >= scan_shift_f1 && scan <= scan_shift_f10)
                function_key_text(scan - scan_shift_f1 + 1);
            break;
    }
}

}  // namespace

void sysop_function_key(uint8_t scan_code) {
    // The sysop is present, so the caller's invalid answers start counting afresh.
    count_input_error(0);
    act_on(scan_code);
    int form = 0;
    if (scan_code == scan_home) form = 1;
    if (scan_code == scan_pgup) form = 2;
    if (scan_code == scan_pgdn) form = 3;
    draw_status_line(form);
}

}  // namespace mardux
