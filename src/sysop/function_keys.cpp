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
#include "term/activity_log.h"
#include "term/debug_log.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/pager.h"

namespace mardux {

namespace {

// A two-character PCBOARD.SYS flag: "-1" on, " 0" off; only '-' counts as on.
void toggle_flag(char* flag) {
    std::memcpy(flag, flag[0] == '-' ? " 0" : "-1", 2);
}

// The sysop flag holds at most one of the letters; the same key takes it back.
void toggle_sysop_flag(char letter) {
    char& flag = caller.pcb_sys.rec.sysop_flag;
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
                       std::to_string(stack_position()) + "/" +
                       std::to_string(memory.heap_max_avail);
    writeln_text(std_output, line);
}

// Shift-F1..Shift-F10 type their text and Enter, as if the sysop had keyed them.
void function_key_text(int n) {
    io.pending_keys = heap_view(board.function_key_texts[n]);
    io.pending_keys += '\r';
}

// The chat and the node list write over the caller's prompt, so the editor
// draws it again.
void chat_with_caller() {
    sysop_chat();
    request_redraw();
}

void show_nodes() {
    show_who_list();
    request_redraw();
}

void automatic_disconnect() {
    log_event("Automatic Disconnect Completed!", false);
    show_file("ZULDUMP");
    session.session_ended = true;
}

void toggle_debug_log() {
    if (session.debug_log_open)
        close_debug_log();
    else
        open_debug_log();
}

void toggle_printer_echo() {
    io.printer_echo = !io.printer_echo;
    // The printer takes plain text: no colour codes from now on.
    if (io.printer_echo) {
        session.graphics_on = false;
        caller.pcb_sys.rec.graphics_letter = 'N';
    }
}

// An extended key's action, and the status-line form drawn after it.
struct function_key {
    uint8_t scan;
    void (*act)();  // nullptr for the keys that only choose a form
    int form = 0;
};

// F1 and F6 are not here: they do nothing but redraw form 0, as every key
// missing from the table does.
constexpr function_key function_keys[] = {
    {0x3C, sysop_lock_out},                                                              // F2
    {0x3D, [] { toggle_flag(caller.pcb_sys.rec.printer_flag); }},                        // F3
    {0x3E, [] { toggle_flag(caller.pcb_sys.rec.page_bell_flag); }},                      // F4
    {0x3F, sysop_shell},                                                                 // F5
    {0x41, [] { toggle_flag(caller.pcb_sys.rec.caller_alarm_flag); }},                   // F7
    {0x42, automatic_disconnect},                                                        // F8
    {0x43, [] { toggle_flag(caller.pcb_sys.rec.display_flag); }},                        // F9
    {0x44, chat_with_caller},                                                            // F10
    {0x48, [] { add_time_credit(300); }},                                                // Up
    {0x50, [] { add_time_credit(caller.pcb_sys.rec.minutes_left >= 5 ? -300 : -60); }},  // Down
    {0x47, nullptr, 1},                                                                  // Home
    {0x49, nullptr, 2},                                                                  // PgUp
    {0x51, nullptr, 3},                                                                  // PgDn
    {0x30, show_memory_line},                                                            // Alt-B
    {0x21, toggle_debug_log},                                                            // Alt-F
    {0x17, sysop_input_file},                                                            // Alt-I
    {0x32, show_nodes},                                                                  // Alt-M
    {0x31, [] { toggle_sysop_flag('N'); }},                                              // Alt-N
    {0x19, toggle_printer_echo},                                                         // Alt-P
    {0x2D, [] { toggle_sysop_flag('X'); }},                                              // Alt-X
    {0x54, [] { function_key_text(1); }},                                                // Shift-F1
    {0x55, [] { function_key_text(2); }},                                                // Shift-F2
    {0x56, [] { function_key_text(3); }},                                                // Shift-F3
    {0x57, [] { function_key_text(4); }},                                                // Shift-F4
    {0x58, [] { function_key_text(5); }},                                                // Shift-F5
    {0x59, [] { function_key_text(6); }},                                                // Shift-F6
    {0x5A, [] { function_key_text(7); }},                                                // Shift-F7
    {0x5B, [] { function_key_text(8); }},                                                // Shift-F8
    {0x5C, [] { function_key_text(9); }},                                                // Shift-F9
    {0x5D, [] { function_key_text(10); }},  // Shift-F10
};

// The table's entry for a scan code; nullptr for a key the sysop has no use for.
const function_key* find_function_key(uint8_t scan) {
    for (const function_key& key : function_keys)
        if (key.scan == scan) return &key;
    return nullptr;
}

}  // namespace

void sysop_function_key(uint8_t scan_code) {
    // The sysop is present, so the caller's invalid answers start counting afresh.
    count_input_error(0);
    const function_key* key = find_function_key(scan_code);
    if (key != nullptr && key->act != nullptr) key->act();
    draw_status_line(key != nullptr ? key->form : 0);
}

}  // namespace mardux
