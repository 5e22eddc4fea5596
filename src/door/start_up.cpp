// Door start-up: the modules' initialisation in their fixed order, the command
// line, and either PCBoard's files (PCBOARD.SYS, PCBOARD.DAT, the configuration
// file's driver choice, the user record) or the LOCAL defaults; then the serial
// channel, the carrier, the status line and the debug log. Close-down is not here.
#include "door/start_up.h"

#include <cstring>
#include <string>

#include "comm/carrier.h"
#include "comm/comm.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/readbas.h"
#include "door/result_files.h"
#include "door/users.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/debug_log.h"
#include "term/line_input.h"
#include "term/output.h"

namespace mardux {

namespace {

const path_str& param(int i) {
    static const path_str none;
    return i >= 0 && i < param_count ? params[i] : none;
}

void clear_pcboard_dat_settings() {
    for (heap_str* s : {&sysop_name, &users_file, &caller_log, &dl_security_file, &usernet_file,
                        &logoff_file, &offhook_command, &node_number}) {
        freestr(*s);
    }
    for (heap_str& s : function_key_texts)
        freestr(s);
    for (bool* b :
         {&local_graphics, &cts_ignore, &offhook_at_exit, &no_input_filter, &exit_after_call,
          &subscription_mode, &esc_in_input, &multi_node, &event_active, &event_no_limit}) {
        *b = false;
    }
    for (int16_t* n : {&com_port, &kbd_timeout, &node_check_interval, &event_guard, &printer_port})
        *n = 0;
    event_time.clear();
    archive_ext = ".ZIP";  // the one setting with a value before the file is read
}

}  // namespace

void kit_init(int argc, char** argv) {
    param_count = 0;
    param_too_long = false;
    for (int i = 1; i < argc && param_count < max_params; ++i) {
        if (std::strlen(argv[i]) > size_t(path_max)) param_too_long = true;
        params[param_count++] = argv[i];
    }

    // The platform's console: a terminal when there is one to have. Only a
    // LOCAL session may take standard input and output; in a door session
    // they may be the caller's line, and the console then needs ZULCONSOLE.
    pc::terminal_start(param_count > 0 && param(param_count - 1) == "LOCAL");
    console_init();

    diag_out = &std_output;
    debug_enabled = pc::env_get("ZULDEBUG") == "ON";

    dos_file_init();
    init_globals();
    debug_log_open = false;
}

void init_globals() {
    kit_version = "3.44 of 11-11-92";

    std::memset(&pcb_sys.rec, ' ', sizeof pcb_sys.rec);
    user_rec = {};
    clear_pcboard_dat_settings();
    connect_speed.clear();
    user_full_name.clear();
    user_first_name.clear();
    start_dir.clear();
    home_dir.clear();
    language_ext.clear();

    line_count = 0;
    logoff_state = -99;

    std::memcpy(pcb_sys.rec.display_flag, "-1", 2);
    pcb_sys.rec.port_speed.set("19200");
    pcb_sys.rec.connect_speed.set("Local");

    time_category = '0';

    config_file_name = param(0);
    system_dir = param(1);
    if (system_dir.size() == 3) system_dir.cut(2);

    const path_str& third = param(2);
    if (!third.empty()) {
        door_mode = third[0];
        no_more_prompts = third.size() == 2 && third[1] == 'G';
    }

    freestr(caller_log);

    door_bat_name = make_path(system_dir.view(), "$DOOR.BAT");
    pcboard_sys_name = make_path(system_dir.view(), "PCBOARD.SYS");
    comspec = checked_path(pc::env_get("COMSPEC"));
}

void door_start_up() {
    // Kept as it was when there is no first parameter, so the usage line
    // still names a program.
    path_str base = name_part(param(0).view());
    if (!base.empty()) program_name = base;

    install_break_handlers();

    if (param_count < 2) {
        const std::string usage = "Usage:   " + program_name + " CONFIG_FILE SYSTEM_DIR [LOCAL]";
        const char* example = "Example: mardux mardux.cnf c:\\pcb2 LOCAL";
        writeln_text(std_output);
        writeln_text(std_output, usage);
        writeln_text(std_output, example);
        console_headless_note(usage);
        console_headless_note(example);
        fatal_error(" Invalid command parameters");
    }
    if (param_too_long) {
        fatal_error(" A command parameter is longer than " + std::to_string(path_max) +
                    " characters");
    }

    local_mode = param(param_count - 1) == "LOCAL";
    if (local_mode) {
        set_local_defaults();
    } else {
        read_pcboard_sys();
        read_pcboard_dat();
        select_serial_driver();
        load_user();
    }

    console_normal_colour();

    if (local_session) com_port = 0;
    comm_open();
    check_carrier();
    if (hooks.status_start) hooks.status_start();

    home_dir = start_dir;
    derive_session_names();
    if (debug_enabled) open_debug_log();

    stacked_line.clear();
    input_line.clear();

    if (debug_log_open) {
        writeln_text(debug_log, date_text() + " " + time_text() + " (" + connect_speed + ") " +
                                    user_full_name);
    }

    check_event_limit(true);
}

void select_serial_driver() {
    start_dir = checked_path(pc::current_dir());
    use_fossil = false;
    if (config_file_name == "NONE") return;

    text_file config;
    assign_text(config, config_file_name.view());
    readbas_ok = reset_text(config) == 0;
    if (!readbas_ok) cant_open(10000);
    str<255> first;
    readln_text(config, first);
    must_have_read(config);
    upcase_str(first);
    // An empty first line (or file) takes FOSSIL, as any line not naming the UART does.
    use_fossil = first.at(0) != 'I' && first.at(0) != 'H';
    close_text(config);
}

void set_local_defaults() {
    door_mode = 'K';
    start_dir = checked_path(pc::current_dir());

    connect_speed = "Local";
    user_full_name = "SYSOP";
    user_first_name = "SYSOP";

    pcboard_sys_record& r = pcb_sys.rec;
    r.logon_time.set(time_text().view());
    std::memcpy(r.caller_alarm_flag, "-1", 2);
    r.user_record = 1;
    graphics_on = false;
    r.logon_minute = minutes_now();
    r.time_limit = 120;
    r.minutes_adjust = 0;
    r.conf_add_minutes = 0;
    r.credit_minutes = 0;
    r.conference = 0;
    r.graphics_letter = 'N';
    r.full_name.set("SYSOP");

    read_pcboard_dat();
    load_user();

    if (local_graphics) {
        graphics_on = true;
        r.graphics_letter = 'Y';
    }

    std::string line = "@SYSDATE@ (@SYSTIME@) ";
    if (multi_node) line += "($NODE$)";
    line += " SYSOP (Local) " + program_name + " " + pc::program_path();
    log_line(line);
}

}  // namespace mardux
