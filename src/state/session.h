// Session-wide flags and names. Start-up and the PCBOARD.SYS reader write
// them; `session_ended` is set by whichever module notices the end of the
// session and never cleared. The fields keep the names the kit is known by,
// as references into one record, so `session.reset()` starts a session over.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

// Shown in the closing banner and on the status line.
constexpr const char* kit_short_version = "3.4";
// The command line as DOS separates it (argv without the program).
constexpr int max_params = 16;

struct session_state {
    // Name in the usage text, log lines, fatal-error lines, status line; "Zimbrel" at start.
    str<20> program_name = "Zimbrel";
    // "3.44 of 11-11-92", set by init_globals; shown in fatal-error log lines.
    str<37> kit_version;
    path_str config_file_name;     // first command-line parameter
    path_str system_dir;           // second parameter: PCBoard's directory for the node
    char door_mode = '-';          // first character of the third parameter
    bool no_more_prompts = false;  // More prompts suppressed for the whole session
    bool local_mode = false;       // the last parameter is "LOCAL"
    bool local_session = true;     // no modem: the caller sits at the console
    bool use_fossil = true;        // serial I/O through the FOSSIL driver
    bool graphics_on = false;      // the caller's terminal takes ANSI colour codes
    bool session_ended = false;    // the caller's session is over; never cleared
    // The caller's line exists to be watched: set by comm_open, cleared by comm_close.
    bool channel_open = false;
    int16_t logoff_state = -99;  // -99 at start, -85 once logoff processing has run
    // Close-down is showing the logoff (its display file, the logoff batch
    // file's result) while the session has ended: output still flows to a
    // caller who is on line. Written by close-down only.
    bool logoff_output = false;
    bool debug_enabled = false;   // ZULDEBUG asks for the debug log; after start-up: it is open
    bool debug_log_open = false;  // the debug log text file is open
    path_str start_dir;           // current drive and directory when the door started
    path_str home_dir;            // the directory of the $PLAY$ macro
    str<8> connect_speed;         // the caller's connect speed text
    str<30> user_full_name;       // the caller's full name
    str<20> user_first_name;      // the caller's first name
    path_str door_bat_name;       // system_dir joined with "$DOOR.BAT"
    path_str pcboard_sys_name;    // system_dir joined with "PCBOARD.SYS"
    path_str comspec;             // COMSPEC: the command interpreter for shells
    int param_count = 0;
    bool param_too_long = false;  // a parameter was longer than path_max
    path_str params[max_params];

    // The per-session file names, derived once by start-up (result files).
    // work_dir and the two base names are kit settings this door never fills.
    path_str work_dir;           // directory of $DOOR.RES
    path_str scratch_base_name;  // front of the scratch archive's name
    path_str mail_base_name;     // front of the mail archive's name
    path_str door_res_name;      // work_dir joined with "$DOOR.RES": macro $R$
    path_str scratch_archive;    // scratch base + result number + archive_ext: $SCRATCH$
    path_str mail_archive;       // mail base + result number + archive_ext: $MAIL$
    path_str debug_log_name;     // CAPFILE, or DEBUGn.OUT

    // A sysop chat is running: the time limit and the inactivity time-out are
    // suspended. Written by the sysop chat only.
    bool sysop_chat_active = false;
    // The status-line form drawn last, 0..3. Written by the status line only.
    uint8_t status_form = 0;

    void reset() { *this = session_state{}; }
};

extern session_state session;

}  // namespace mardux
