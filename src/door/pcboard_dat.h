// PCBOARD.DAT, PCBoard's system configuration: one setting per line in an
// order fixed by PCBoard. Read once at start-up; only the lines below are
// used, every other line is skipped so the position follows PCBoard's numbering.
#pragma once

#include <cstdint>

#include "sys/memory.h"
#include "sys/str.h"

namespace mardux {

extern heap_str sysop_name;        // line 2: $SYSOP$
extern bool local_graphics;        // line 5: LOCAL mode uses ANSI colour
extern heap_str users_file;        // line 29: PCBoard's user file
extern heap_str caller_log;        // line 30, plus the node number when multi_node
extern heap_str dl_security_file;  // line 33: download-path security list
extern heap_str usernet_file;      // line 41: node status file, extension DAT made XXX
extern heap_str logoff_file;       // line 47: display file of the door's logoff
extern int16_t com_port;           // line 52: serial port, 0 for none
extern heap_str offhook_command;   // line 56
extern bool cts_ignore;            // line 57: send without waiting for CTS
extern bool offhook_at_exit;       // line 61
extern bool no_input_filter;       // line 71: caller's characters not filtered
extern bool exit_after_call;       // line 78
extern bool subscription_mode;     // line 81
extern bool esc_in_input;          // line 82
extern int16_t kbd_timeout;        // line 89: keyboard inactivity limit in minutes, 0 none
extern bool multi_node;            // line 90
extern heap_str node_number;       // line 91: this node's number as text
extern int16_t node_check_interval;  // line 93: seconds between node-file checks
extern str<4> archive_ext;           // line 96: ".ZIP" until read
// Lines 94 and 97 to 106: entry 0 is the board's name, 1 to 10 the function-key texts.
extern heap_str function_key_texts[11];
extern heap_str& board_name;
extern bool event_active;    // line 112
extern str<7> event_time;    // line 113: HH:MM
extern int16_t event_guard;  // line 114: minutes before the event that count as none
extern bool event_no_limit;  // line 116
extern int16_t printer_port;  // line 119: printer for the activity log, 0 for none

// Reads the file from system_dir, or ends the door with error 108.
void read_pcboard_dat();

}  // namespace mardux
