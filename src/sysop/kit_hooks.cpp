// The one place that fills the hook table: each entry names the module above
// the caller that does the work.
#include "sysop/kit_hooks.h"

#include "door/chat_request.h"
#include "door/node_status.h"
#include "sys/hooks.h"
#include "sysop/answer_translation.h"
#include "sysop/function_keys.h"
#include "sysop/status_line.h"
#include "term/activity_log.h"
#include "term/fatal_report.h"
#include "term/prompt.h"

namespace mardux {

void install_kit_hooks() {
    hooks.sysop_key = sysop_function_key;
    hooks.wait_second = status_refresh;
    hooks.draw_status = draw_status_line;
    hooks.status_start = status_line_start;
    hooks.status_clear = status_line_clear;
    hooks.session_lost = log_session_lost;
    hooks.show_notice = show_macro_line;
    hooks.fatal_report = fatal_report;
    hooks.set_activity = set_node_activity;
    hooks.before_answer = poll_chat_request;
    hooks.translate_answer = xlat_answer;
}

}  // namespace mardux
