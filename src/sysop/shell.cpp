// The sysop's shell, input file and lock-out. The shell hands the console
// terminal to the command interpreter and takes it back; the serial channel
// stays open throughout, so what the caller types waits in the receive ring.
// Reading the input file is the key wait's job; this module only opens it.
#include "sysop/shell.h"

#include <string>

#include "comm/comm.h"
#include "comm/console.h"
#include "comm/key_input.h"
#include "door/users.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/runtime_error.h"
#include "sys/text_file.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

namespace {

constexpr int16_t runtime_path_not_found = 3;

// The command interpreter must run on the console terminal and nowhere else:
// in a door session standard input and output may be the caller's line, and
// a shell there would be the caller's. With the console on ZULCONSOLE, a
// fixed /bin/sh line moves the interpreter onto that terminal; the names
// travel in the environment, so no setting becomes part of a command.
int run_shell_on_console() {
    std::string console = pc::env_get("ZULCONSOLE");
    if (console.empty()) return pc::run_command(session.comspec.view(), "");
    std::string shell =
        session.comspec.empty() ? std::string("/bin/sh") : pc::linux_path(session.comspec.view());
    bool had = pc::env_has("ZULSHELL");
    std::string saved = pc::env_get("ZULSHELL");
    pc::env_set("ZULSHELL", shell);
    int result = pc::run_command("/bin/sh", "/c exec \"$ZULSHELL\" <>\"$ZULCONSOLE\" >&0 2>&0");
    if (had)
        pc::env_set("ZULSHELL", saved);
    else
        pc::env_unset("ZULSHELL");
    return result;
}

}  // namespace

void sysop_shell() {
    // Without a console terminal there is nowhere safe to give the sysop a shell.
    if (!pc::terminal_active()) {
        writeln_text(std_output, "No console terminal: no DOS shell.");
        return;
    }
    console_full_window();
    console_clear_screen();
    new_line();
    new_line();
    log_event("Sysop exited to DOS at @SYSTIME@", true);
    comm_drain();
    writeln_text(std_output);
    writeln_text(std_output, "Type EXIT to return to " + session.program_name);

    pc::terminal_suspend();
    // An interpreter that cannot be started leaves the door as a normal return does.
    run_shell_on_console();
    pc::terminal_resume();

    if (!pc::change_dir(session.start_dir.view())) runtime_error(runtime_path_not_found);
    console_clear_screen();
    start_page();
    new_line();
    new_line();
    log_event("Sysop back from DOS at @SYSTIME@", true);
    new_line();
    request_redraw();
}

void sysop_input_file() {
    if (key_input.input_from_file) {
        key_input.input_from_file = false;
        close_text(key_input.input_file);
        return;
    }
    new_line();
    pause_prompt("Input from what file:", "(Enter)=none? ");
    if (io.stacked_line.empty()) return;
    // The name is the sysop's own answer at the console: opening it is the point.
    if (dos_exists(io.stacked_line.view())) {
        assign_text(key_input.input_file, io.stacked_line.view());
        key_input.input_from_file = reset_text(key_input.input_file) == 0;
    }
    io.stacked_line.clear();
}

void sysop_lock_out() {
    if (session.local_session) return;
    caller.user_rec.security_level = 0;
    log_event("Automatic Lock-Out completed!", true);
    session.session_ended = true;
}

}  // namespace mardux
