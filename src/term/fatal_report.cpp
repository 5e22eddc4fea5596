// The fatal report: the heading names the date, the node, the caller and the
// program, in the error log and on the screen; the message itself goes to the
// caller log as an event too.
#include "term/fatal_report.h"

#include "comm/comm.h"
#include "comm/console.h"
#include "platform/terminal.h"
#include "state/board.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/debug_log.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

namespace {

// PCBOARD.DAT has given the node a number ($NODE$ would expand to it).
bool node_known() {
    for (char c : heap_view(board.node_number))
        if (uint8_t(c) > ' ') return true;
    return false;
}

}  // namespace

void fatal_report(std::string_view message) {
    str<255> text = message;
    expand_and_act(text);
    // The node number is known once PCBOARD.DAT has been read; before, the
    // heading names none rather than the macro.
    str<255> heading = "@SYSDATE@ @SYSTIME@ ";
    if (node_known()) heading += "($NODE$) ";
    heading += "@USER@ in ";
    heading += session.program_name;
    heading += " ";
    heading += session.kit_version;
    expand_and_act(heading);

    text_file error_log;
    assign_text(error_log, "$door.err");
    if (append_text(error_log) == 0) {
        writeln_text(error_log, heading.view());
        writeln_text(error_log, " " + text);
        close_text(error_log);
    }

    console_headless_note(heading.view());
    console_headless_note(text.view());
    new_line();
    writeln_text(std_output, heading.view());
    log_event(text.view(), true);
    writeln_text(std_output);
    if (!session.local_session) show_line("Fatal Error!  Returning to system...");

    // The pause is for someone to read the screen: the sysop at a console
    // terminal, or a caller on an open line. Without either (a host's log
    // has the message already) the door ends at once.
    const bool someone_reads =
        pc::terminal_active() || (comm_is_open() && board.com_port != 0 && comm_carrier());
    comm_close();
    close_debug_log();
    if (someone_reads) pause_before_exit();
}

void pause_before_exit() {
    write_text(std_output, "(15 second delay) Press (Enter): \a\a");
    flush_text(std_output);
    for (int i = 0; i < 150; ++i) {
        if (console_key_pressed()) return;
        delay_ms(100);
    }
}

}  // namespace mardux
