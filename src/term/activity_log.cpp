// The door's activity log: each line, macros expanded, is appended to the
// caller log that PCBOARD.DAT names as exactly 62 characters and CR LF, placed
// before a trailing Ctrl-Z by the text-file driver, and printed while the
// PCBOARD.SYS printer flag is on. The file is opened and closed per line.
#include "term/activity_log.h"

#include <string>

#include "state/board.h"
#include "state/caller.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/output.h"
#include "term/prompt.h"

namespace mardux {

namespace {

constexpr int log_line_width = 62;

text_file caller_log_file;

}  // namespace

void log_line(std::string_view text) {
    str<255> line = text;
    expand_and_act(line);
    if (caller.pcb_sys.rec.printer_flag[0] == '-') print_text(line + "\r\n");
    std::string_view name = heap_view(board.caller_log);
    if (name.empty()) return;
    assign_text(caller_log_file, name);
    if (append_text(caller_log_file) != 0) return;
    writeln_text(caller_log_file, pad_right(line, log_line_width));
    int result = close_text(caller_log_file);
    if (result != 0) runtime_error(int16_t(result));
}

void log_event(std::string_view text, bool show) {
    str<128> event = text;
    if (show) show_macro_line("$WHITE$" + event);
    log_line("      " + event);
}

void log_session_lost(std::string_view reason) {
    new_line();
    log_event(reason, true);
}

}  // namespace mardux
