// The More prompt: long output pauses after each screenful with a "More:"
// question, and the same pause machinery gives "Press (Enter) to continue:".
#pragma once

#include <string_view>

namespace mardux {

// "(N left) " in yellow and red before a question, with the minutes used too when asked for.
void show_time_left(bool with_used);

// The More prompt when one is due; true when the output is to stop.
bool more_check();
// A question whose line is erased after the answer, which stays in stacked_line.
void pause_prompt(std::string_view question, std::string_view choices);
// The "Press (Enter) to continue:" pause.
void wait_enter();
// Makes the next More check pause: cursor_moved := false, line_count := page length + 1.
void force_more();
// wait_enter, unless expert mode, no_more_prompts, or line_count outside 2..999.
void pause_if_novice();

}  // namespace mardux
