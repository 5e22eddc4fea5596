// Close-down in its three forms. LOCAL mode reports the minutes used and logs
// the sysop off; a normal return writes the caller's data back; an ended
// session runs the logoff and leaves a PCBOARD.SYS without a user.
// The logoff batch file runs as an external command; a due event's
// EVENT.SYS is moved to EVENT.BAT with the kit's file move.
#include "door/close_down.h"

#include "comm/carrier.h"
#include "comm/comm.h"
#include "comm/time_limit.h"
#include "door/external_commands.h"
#include "door/file_copy.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/colour.h"
#include "term/debug_log.h"
#include "term/line_input.h"
#include "term/macros.h"
#include "term/output.h"
#include "term/pager.h"
#include "term/prompt.h"

namespace mardux {

bool event_ran = false;

namespace {

const char* const credit_text = " door kit";
const char* const stars = "**************************************************************";

}  // namespace

void door_close_down() {
    if (session.local_mode) show_minutes_used(minutes_used());
    leave_door(true);
}

void leave_door(bool show_banner) {
    if (show_banner) {
        new_line();
        show_macro_line(std::string("$GRAY$<Mardux ") + kit_short_version + credit_text +
                        ">$WHITE$");
        new_line();
    }
    if (!session.local_mode) {
        if (!session.session_ended) {
            if (show_banner) show_line("Returning to system.  Please wait...");
        } else {
            process_logoff();
            drop_carrier();
            if (event_ran || board.offhook_at_exit) go_off_hook();
        }
    }
    save_user();
    if (session.local_mode) {
        if (hooks.status_clear) hooks.status_clear();
    } else if (session.session_ended) {
        drop_pcboard_sys();
    } else {
        save_pcboard_sys();
    }
    comm_close();
    close_debug_log();
    pc::exit_process(0);
}

void process_logoff() {
    if (!pc::env_get("PCB-G").empty()) return;
    pcboard_sys_record& sys = caller.pcb_sys.rec;
    bool automatic = io.stacked_line.at(0) == 'Q' || session.door_mode == 'G';

    str<6> today = today_yymmdd();
    if (caller.user_rec.date_last_on.raw() != today.view()) {
        caller.user_rec.date_last_on.set(today);
        caller.user_rec.minutes_today = 0;
    }
    caller.user_rec.time_last_on.set(sys.logon_time.raw());

    int32_t now = minutes_now();
    int32_t logon = sys.logon_minute.get();
    int32_t used = now - logon + 1;
    if (now < logon) {
        used += 1440;
        logon = 0;
    }
    int32_t today_used = now - logon + 1;
    caller.user_rec.minutes_today =
        int16_t(caller.user_rec.minutes_today.get() + today_used - sys.credit_minutes.get());

    logoff_nonstop();
    session.logoff_output = true;
    if (automatic)
        sys.connect_speed.set(sys.port_speed.raw());
    else
        display_file(heap_view(board.logoff_file), display_mode::logoff);
    show_minutes_used(used);

    if (check_event_limit(false)) {
        // A move that fails has been reported by the copy and leaves both
        // files as they were: the event did not run, and is still due.
        if (move_file(make_path(session.system_dir.view(), "EVENT.SYS").view(),
                      make_path(session.system_dir.view(), "EVENT.BAT").view()) == 0) {
            log_event("Scheduled Event ran at @SYSTIME@", false);
            log_line(stars);
            event_ran = true;
        }
    }
    session.logoff_output = false;
    session.logoff_state = -85;
    if (sys.sysop_flag == 'X')
        make_empty_file(checked_path(session.system_dir + std::string_view("\\ENDPCB")).view());
    if (board.exit_after_call && sys.sysop_flag == ' ') sys.sysop_flag = 'X';
}

void show_minutes_used(int32_t minutes) {
    new_line();
    msg.param7 = minutes;
    log_event("Minutes Used: $7L$", true);
    new_line();
    if (!session.session_ended) show_macro_line("$GREEN$Thanks for calling, $FIRST$!");
    path_str logoff_batch = make_path(session.system_dir.view(), "$$logoff.bat");
    if (dos_exists(logoff_batch.view())) run_batch_file(logoff_batch.view());
    send_default_colour();
    const char* kind = "Normally";
    if (session.door_mode == 'G')
        kind = "Automatically";
    else if (session.session_ended && session.logoff_state != -85)
        kind = "Abnormally";
    std::string line = "@SYSDATE@ (@SYSTIME@) ";
    if (board.multi_node) line += "($NODE$)";
    line += " $NAME$ Off ";
    line += kind;
    log_line(line);
    log_line(stars);
}

}  // namespace mardux
