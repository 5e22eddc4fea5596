// Session-wide flags and settings that start-up leaves for every other module.
// Written by start-up and the PCBOARD.SYS reader; `session_ended` is set by the
// modules that notice the end of a session and never cleared.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

// Name in the usage text, log lines, fatal-error lines, status line; "Zimbrel" at start.
extern str<20> program_name;
// "3.44 of 11-11-92", set by init_globals; shown in fatal-error log lines.
extern str<37> kit_version;
// Shown in the closing banner and on the status line.
constexpr const char* kit_short_version = "3.4";
extern str<50> config_file_name;  // first command-line parameter
extern str<50> system_dir;        // second parameter: PCBoard's directory for the node
extern char door_mode;            // first character of the third parameter; '-' by default
extern bool no_more_prompts;      // More prompts suppressed for the whole session
extern bool local_mode;           // the last parameter is "LOCAL"
extern bool local_session;        // no modem: the caller sits at the console (true at start)
extern bool use_fossil;           // serial I/O through the FOSSIL driver (true at start)
extern bool graphics_on;          // the caller's terminal takes ANSI colour codes
extern bool session_ended;        // the caller's session is over; never cleared
extern int16_t logoff_state;      // -99 at start, -85 once logoff processing has run
extern bool debug_enabled;        // ZULDEBUG asks for the debug log; after start-up: it is open
extern bool debug_log_open;       // the debug log text file is open
extern str<50> start_dir;         // current drive and directory when the door started
extern str<50> home_dir;          // the directory of the $PLAY$ macro
extern str<8> connect_speed;      // the caller's connect speed text
extern str<30> user_full_name;    // the caller's full name
extern str<20> user_first_name;   // the caller's first name
extern str<50> door_bat_name;     // system_dir joined with "$DOOR.BAT"
extern str<50> pcboard_sys_name;  // system_dir joined with "PCBOARD.SYS"
extern str<50> comspec;           // COMSPEC: the command interpreter for shells

// The command line as DOS separates it (argv without the program).
constexpr int max_params = 16;
extern int param_count;
extern str<128> params[max_params];

}  // namespace mardux
