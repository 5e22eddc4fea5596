// The board's settings from PCBOARD.DAT, PCBoard's system configuration. The
// PCBOARD.DAT reader writes them once at start-up; every other module only
// reads them. `board.reset()` gives the heap strings back and starts over.
#pragma once

#include <cstdint>

#include "sys/memory.h"
#include "sys/str.h"

namespace mardux {

struct board_settings {
    heap_str sysop_name = nullptr;        // line 2: $SYSOP$
    bool local_graphics = false;          // line 5: LOCAL mode uses ANSI colour
    heap_str users_file = nullptr;        // line 29: PCBoard's user file
    heap_str caller_log = nullptr;        // line 30, plus the node number when multi_node
    heap_str dl_security_file = nullptr;  // line 33: download-path security list
    heap_str usernet_file = nullptr;      // line 41: node status file, extension DAT made XXX
    heap_str logoff_file = nullptr;       // line 47: display file of the door's logoff
    int16_t com_port = 0;                 // line 52: serial port, 0 for none
    heap_str offhook_command = nullptr;   // line 56
    bool cts_ignore = false;              // line 57: send without waiting for CTS
    bool offhook_at_exit = false;         // line 61
    bool no_input_filter = false;         // line 71: caller's characters not filtered
    bool exit_after_call = false;         // line 78
    bool subscription_mode = false;       // line 81
    bool esc_in_input = false;            // line 82
    int16_t kbd_timeout = 0;              // line 89: keyboard inactivity limit in minutes, 0 none
    bool multi_node = false;              // line 90
    heap_str node_number = nullptr;       // line 91: this node's number as text
    int16_t node_check_interval = 0;      // line 93: seconds between node-file checks
    str<4> archive_ext = ".ZIP";          // line 96: ".ZIP" until read
    // Lines 94 and 97 to 106: entry 0 is the board's name, 1 to 10 the function-key texts.
    heap_str function_key_texts[11] = {};
    bool event_active = false;    // line 112
    str<7> event_time;            // line 113: HH:MM
    int16_t event_guard = 0;      // line 114: minutes before the event that count as none
    bool event_no_limit = false;  // line 116
    int16_t printer_port = 0;     // line 119: printer for the activity log, 0 for none

    void reset();
};

extern board_settings board;

}  // namespace mardux
