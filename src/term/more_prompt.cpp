// The More prompt works on line_count (above the page length a pause is due,
// 1000..1999 stopped, -30000 non-stop) and puts the caller's pending answers and
// colour back after it. Answers pass the ZULXMORE translation; "?" is help, "F" flags.
#include "term/more_prompt.h"

#include "comm/comm.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "platform/process.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/hooks.h"
#include "term/colour.h"
#include "term/display_file.h"
#include "term/file_flags.h"
#include "term/line_input.h"
#include "term/output.h"

namespace mardux {

void show_time_left(bool with_used) {
    if (with_used) {
        show_macro_text("$YELLOW$($GREEN$@TIMEUSED@ used, $RED$@TIMELEFT@ left$YELLOW$) ");
    } else {
        show_macro_text("$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ");
    }
}

namespace {

int page_length() {
    return caller.user_rec.page_length;
}

}  // namespace

namespace {

// The caller can still read what is sent: sitting at the console, or on a
// line whose carrier holds.
bool caller_on_line() {
    return !pc::hangup_requested() && (session.local_session || comm_carrier());
}

}  // namespace

bool more_check() {
    str<255> saved_stack = io.stacked_line;
    str<255> saved_input = io.input_line;
    str<30> saved_colour = colours.current_colour;
    int16_t saved_errors = answer_checks.input_error_count;
    count_input_error(0);
    check_time_limit();
    if (io.line_count >= 1000) return true;
    // An ended session shows nothing more, but for the logoff to a caller
    // still on line (the sysop's disconnect or lock-out, not a hang-up).
    if (session.session_ended && !(session.logoff_output && caller_on_line())) return true;

    if (cursor_moved && console_where_y() > 1 && console_where_y() < caller_rows &&
        io.line_count >= 2 && io.line_count <= 99)
        io.line_count = int16_t(console_where_y());
    if (session.no_more_prompts) return false;
    if (io.line_count <= page_length() || page_length() <= 5) return false;

    bool stop = false;
    for (;;) {
        count_input_error(20);
        io.line_count = 1;
        if (session.door_mode != 'K') show_time_left(false);
        pause_prompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
        io.line_count = 1;
        next_word();
        uint8_t first = io.input_line.at(0);
        if (!session.session_ended && (first == 0 || first == 'Y')) break;
        if (!session.session_ended && first != 'N' && first != 'F' && first != '?') {
            unget_word();
            io.input_line = "NO";
            first = 'N';
        }
        if (first == 'N' || session.session_ended) {
            if (io.input_line.at(1) == 'S') {
                io.line_count = -30000;
                break;
            }
            if (!io.stacked_line.empty()) saved_stack = io.stacked_line;
            stop = true;
            io.line_count = 1000;
            break;
        }
        if (first == '?') {
            // The display's own More check resets the error count; this pause
            // keeps counting, so repeated help still reaches the limit.
            int16_t errors = answer_checks.input_error_count;
            show_help("ZULMORE");
            answer_checks.input_error_count = errors;
        } else {
            flag_files();
        }
    }

    answer_checks.input_error_count = saved_errors;
    io.stacked_line = saved_stack;
    io.input_line = saved_input;
    colours.current_colour = saved_colour;
    put_text(colours.current_colour);
    cursor_moved = false;
    return stop;
}

void pause_prompt(std::string_view question, std::string_view choices) {
    show_prompt(question, choices);
    read_answer(true);
    if (hooks.translate_answer) hooks.translate_answer("ZULXMORE");
    io.line_count = 1;
}

void wait_enter() {
    new_line();
    io.input_line.clear();
    io.stacked_line.clear();
    pause_prompt("Press (Enter) to continue:", "");
}

void force_more() {
    cursor_moved = false;
    io.line_count = int16_t(page_length() + 1);
}

void pause_if_novice() {
    if (caller.user_rec.expert_mode == 'Y' || session.no_more_prompts || io.line_count < 2 ||
        io.line_count > 999)
        return;
    wait_enter();
}

}  // namespace mardux
