// Prompts: the door's questions and pauses, and the text with macros that
// every message, question and display line is shown with. An acting macro
// found in a text is carried out here, in the order found, before the text
// goes out: a clear screen starts a page, $NONSTOP$ stops the pauses, @MORE@
// makes the next More check pause, @WAIT@ pauses at once, @BEEP@ rings.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

// Macro substitution on the text, in place, then what its acting macros ask for.
void expand_and_act(str<255>& text);
// The translation hook, expand_and_act, then put_text.
void show_macro_text(std::string_view s);
void show_macro_line(std::string_view s);

// "(N left) " in yellow and red before a question, with the minutes used too when asked for.
void show_time_left(bool with_used);
// "$YELLOW$" + question + " $GREEN$" + choices (each cut to 80), without a line end.
void show_prompt(std::string_view question, std::string_view choices);
// A question whose line is erased after the answer, which stays in stacked_line
// after the ZULXMORE translation; a new page then starts. Question and choices
// are the door's own texts: their macros are colours and values.
void pause_prompt(std::string_view question, std::string_view choices);
// The "Press (Enter) to continue:" pause; what is typed stays stacked.
void wait_enter();
// Makes the next More check pause: cursor_moved := false, line_count := page length + 1.
void force_more();
// wait_enter, unless expert mode, no_more_prompts, or no line shown since the
// last question (line_count outside 2..999).
void pause_if_novice();

// show_prompt, then read_answer with the line kept.
void ask(std::string_view question, std::string_view choices);
void ask_or_none(std::string_view question, std::string_view choices);
void ask_none(std::string_view question);
// Asks only when nothing is stacked, showing the value as the default; a
// next word that begins with a digit becomes the value.
void ask_number(std::string_view question, int16_t& value);
void ask_small_number(std::string_view question, uint8_t& value);

}  // namespace mardux
