// The debug log: opening it makes it the diagnostic stream as well, and
// closing it gives that stream back to standard output.
#include "term/debug_log.h"

#include "state/session.h"
#include "sys/dos_file.h"

namespace mardux {

text_file debug_log;

void open_debug_log() {
    assign_text(debug_log, session.debug_log_name.view());
    bool ok = append_text(debug_log) == 0;
    session.debug_log_open = ok;
    session.debug_enabled = ok;
    if (ok) file_layer.diag_out = &debug_log;
}

void close_debug_log() {
    if (!session.debug_log_open) return;
    close_text(debug_log);
    session.debug_log_open = false;
    session.debug_enabled = false;
    file_layer.diag_out = &std_output;
}

}  // namespace mardux
