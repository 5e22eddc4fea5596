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
    return i >= 0 && i < session.param_count ? session.params[i] : none;
}

// Why a LOCAL session has no console, for its fatal error.
std::string no_console_message() {
    const std::string taken = pc::terminal_taken();
    if (!taken.empty())
        return "LOCAL needs a terminal: the console " + taken + " is another node's";
    const std::string device = pc::env_get("ZULCONSOLE");
    if (!device.empty()) return "LOCAL needs a terminal: ZULCONSOLE (" + device + ") opens none";
    return "LOCAL needs a terminal: none on standard input and output, and ZULCONSOLE is not set";
}

void clear_pcboard_dat_settings() {
    for (heap_str* s :
         {&board.sysop_name, &board.users_file, &board.caller_log, &board.dl_security_file,
          &board.usernet_file, &board.logoff_file, &board.offhook_command, &board.node_number}) {
        freestr(*s);
    }
    for (heap_str& s : board.function_key_texts)
        freestr(s);
    for (bool* b :
         {&board.local_graphics, &board.cts_ignore, &board.offhook_at_exit, &board.no_input_filter,
          &board.exit_after_call, &board.subscription_mode, &board.esc_in_input, &board.multi_node,
          &board.event_active, &board.event_no_limit}) {
        *b = false;
    }
    for (int16_t* n : {&board.com_port, &board.kbd_timeout, &board.node_check_interval,
                       &board.event_guard, &board.printer_port})
        *n = 0;
    board.event_time.clear();
    board.archive_ext = ".ZIP";  // the one setting with a value before the file is read
}

}  // namespace

void kit_init(int argc, char** argv) {
    session.param_count = 0;
    session.param_too_long = false;
    for (int i = 1; i < argc && session.param_count < max_params; ++i) {
        if (std::strlen(argv[i]) > size_t(path_max)) session.param_too_long = true;
        session.params[session.param_count++] = argv[i];
    }

    // The platform's console: a terminal when there is one to have. Only a
    // LOCAL session may take standard input and output; in a door session
    // they may be the caller's line, and the console then needs ZULCONSOLE.
    pc::terminal_start(session.param_count > 0 && param(session.param_count - 1) == "LOCAL");
    console_init();

    file_layer.diag_out = &std_output;
    session.debug_enabled = pc::env_get("ZULDEBUG") == "ON";

    dos_file_init();
    init_globals();
    session.debug_log_open = false;
}

void init_globals() {
    session.kit_version = "3.44 of 11-11-92";

    std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
    caller.user_rec = {};
    clear_pcboard_dat_settings();
    session.connect_speed.clear();
    session.user_full_name.clear();
    session.user_first_name.clear();
    session.start_dir.clear();
    session.home_dir.clear();
    caller.language_ext.clear();

    reset_line_count();
    session.logoff_state = -99;

    std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
    caller.pcb_sys.rec.port_speed.set("19200");
    caller.pcb_sys.rec.connect_speed.set("Local");

    time_limits.time_category = '0';

    session.config_file_name = param(0);
    session.system_dir = param(1);
    if (session.system_dir.size() == 3) session.system_dir.cut(2);

    const path_str& third = param(2);
    if (!third.empty()) {
        session.door_mode = third[0];
        session.no_more_prompts = third.size() == 2 && third[1] == 'G';
    }

    freestr(board.caller_log);

    session.door_bat_name = make_path(session.system_dir.view(), "$DOOR.BAT");
    session.pcboard_sys_name = make_path(session.system_dir.view(), "PCBOARD.SYS");
    session.comspec = checked_path(pc::env_get("COMSPEC"));
}

void door_start_up() {
    // Kept as it was when there is no first parameter, so the usage line
    // still names a program.
    path_str base = name_part(param(0).view());
    if (!base.empty()) session.program_name = base;

    install_break_handlers();

    if (session.param_count < 2) {
        const std::string usage =
            "Usage:   " + session.program_name + " CONFIG_FILE SYSTEM_DIR [LOCAL]";
        const char* example = "Example: mardux mardux.cnf c:\\pcb2 LOCAL";
        writeln_text(std_output);
        writeln_text(std_output, usage);
        writeln_text(std_output, example);
        console_headless_note(usage);
        console_headless_note(example);
        fatal_error(" Invalid command parameters");
    }
    if (session.param_too_long) {
        fatal_error(" A command parameter is longer than " + std::to_string(path_max) +
                    " characters");
    }

    session.local_mode = param(session.param_count - 1) == "LOCAL";
    if (session.local_mode) {
        set_local_defaults();
        // The sysop at the console is the caller: with no terminal nobody could
        // type or read, and nothing would end the session.
        if (!pc::terminal_active()) fatal_error(no_console_message());
    } else {
        read_pcboard_sys();
        read_pcboard_dat();
        select_serial_driver();
        load_user();
    }

    console_normal_colour();

    if (session.local_session) board.com_port = 0;
    comm_open();
    // A caller at the console has no other line: its terminal hanging up is the hang-up.
    pc::terminal_hangup_ends_session(session.local_session);
    check_carrier();
    if (hooks.status_start) hooks.status_start();

    session.home_dir = session.start_dir;
    derive_session_names();
    if (session.debug_enabled) open_debug_log();

    io.stacked_line.clear();
    io.input_line.clear();

    if (session.debug_log_open) {
        writeln_text(debug_log, date_text() + " " + time_text() + " (" + session.connect_speed +
                                    ") " + session.user_full_name);
    }
    // A node whose console terminal another node holds runs headless, and says so once.
    const std::string taken = console_taken_notice();
    if (session.debug_log_open && !taken.empty()) writeln_text(debug_log, taken);

    check_event_limit(true);
}

void select_serial_driver() {
    session.start_dir = checked_path(pc::current_dir());
    session.use_fossil = false;
    if (session.config_file_name == "NONE") return;

    text_file config;
    assign_text(config, session.config_file_name.view());
    reader.readbas_ok = reset_text(config) == 0;
    if (!reader.readbas_ok) cant_open(10000);
    str<255> first;
    readln_text(config, first);
    must_have_read(config);
    upcase_str(first);
    // An empty first line (or file) takes FOSSIL, as any line not naming the UART does.
    session.use_fossil = first.at(0) != 'I' && first.at(0) != 'H';
    close_text(config);
}

void set_local_defaults() {
    session.door_mode = 'K';
    session.start_dir = checked_path(pc::current_dir());

    session.connect_speed = "Local";
    session.user_full_name = "SYSOP";
    session.user_first_name = "SYSOP";

    pcboard_sys_record& r = caller.pcb_sys.rec;
    r.logon_time.set(time_text().view());
    std::memcpy(r.caller_alarm_flag, "-1", 2);
    r.user_record = 1;
    session.graphics_on = false;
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

    if (board.local_graphics) {
        session.graphics_on = true;
        r.graphics_letter = 'Y';
    }

    std::string line = "@SYSDATE@ (@SYSTIME@) ";
    if (board.multi_node) line += "($NODE$)";
    line += " SYSOP (Local) " + session.program_name + " " + pc::program_path();
    log_line(line);
}

}  // namespace mardux
