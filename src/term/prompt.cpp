// Prompts: macro substitution hands back the acting macros it found, in
// order, and expand_and_act carries them out at once, before its caller shows
// the text, so a bell, a pause or a new count comes ahead of the text that
// asked for it. @WAIT@ runs the pause prompt, whose own question is shown by
// the output core without this step (show_door_text): the door writes it, and
// nothing in it acts. Answers are read by line input; the More check and its
// help are the pager's.
#include "term/prompt.h"

#include <string>

#include "comm/console.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/utils.h"
#include "term/line_input.h"
#include "term/macros.h"
#include "term/output.h"

namespace mardux {

namespace {

std::string prompt_text(std::string_view question, std::string_view choices) {
    str<80> q = question;
    str<80> c = choices;
    return "$YELLOW$" + q + (" $GREEN$" + c);
}

void carry_out(const macro_actions& actions) {
    for (macro_action a : actions) {
        switch (a) {
            case macro_action::clear_screen:
                start_page();
                break;
            case macro_action::nonstop:
                nonstop();
                break;
            case macro_action::more:
                force_more();
                break;
            case macro_action::wait:
                wait_enter();
                break;
            case macro_action::bell:
                ring_bell();
                break;
        }
    }
}

}  // namespace

void expand_and_act(str<255>& text) {
    carry_out(expand_macros(text));
}

void show_macro_text(std::string_view s) {
    trace_text(s);
    str<255> text = s;
    expand_and_act(text);
    put_text(text);
}

void show_macro_line(std::string_view s) {
    show_macro_text(s);
    new_line();
}

void show_time_left(bool with_used) {
    if (with_used) {
        show_macro_text("$YELLOW$($GREEN$@TIMEUSED@ used, $RED$@TIMELEFT@ left$YELLOW$) ");
    } else {
        show_macro_text("$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ");
    }
}

void show_prompt(std::string_view question, std::string_view choices) {
    show_macro_text(prompt_text(question, choices));
}

void pause_prompt(std::string_view question, std::string_view choices) {
    show_door_text(prompt_text(question, choices));
    read_answer(true);
    if (hooks.translate_answer) hooks.translate_answer("ZULXMORE");
    start_page();
}

void wait_enter() {
    new_line();
    io.input_line.clear();
    io.stacked_line.clear();
    pause_prompt("Press (Enter) to continue:", "");
}

void force_more() {
    cursor_moved = false;
    io.line_count = int16_t(caller.user_rec.page_length + 1);
}

void pause_if_novice() {
    if (caller.user_rec.expert_mode == 'Y' || session.no_more_prompts ||
        io.line_count <= page::first_line || io.line_count > page::count_most)
        return;
    wait_enter();
}

void ask(std::string_view question, std::string_view choices) {
    show_prompt(question, choices);
    read_answer(false);
}

void ask_or_none(std::string_view question, std::string_view choices) {
    str<80> c = choices;
    c += "(Enter)=none? ";
    ask(question, c);
}

void ask_none(std::string_view question) {
    ask(question, "(Enter)=none? ");
}

void ask_number(std::string_view question, int16_t& value) {
    if (io.stacked_line.empty()) {
        if (value != 0) {
            str<80> choices = "(0)=none, (Enter)='";
            choices += word_to_str(uint16_t(value));
            choices += "'? ";
            ask(question, choices);
        } else {
            ask(question, "(Enter)=none? ");
        }
    }
    next_word();
    if (!io.input_line.empty() && io.input_line.at(0) >= '0' && io.input_line.at(0) <= '9')
        value = int16_t(digits_to_word(io.input_line));
}

void ask_small_number(std::string_view question, uint8_t& value) {
    int16_t wide = value;
    ask_number(question, wide);
    value = uint8_t(wide);
}

}  // namespace mardux
