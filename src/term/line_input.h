// Line input and prompts: the line editor, the buffer of stacked answers and
// its word operations, and the question routines built on them.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

extern str<255> stacked_line;  // answers typed and not yet used, upper-cased
extern str<255> input_line;    // the current answer word (a zero byte follows it)
extern int16_t input_value;    // the number formed by the digits of input_line

// The line editor: the buffer's content is shown and can be edited; with echo
// off each character is echoed as ".".
void read_line(str<255>& buffer, int max_length, bool echo);
void show_prompt(std::string_view question, std::string_view choices);
void read_answer(bool erase);
void ask(std::string_view question, std::string_view choices);
void ask_or_none(std::string_view question, std::string_view choices);
void ask_none(std::string_view question);
void ask_number(std::string_view question, int16_t& value);
void ask_small_number(std::string_view question, uint8_t& value);
// Removes and returns the first word of the line.
str<255> split_word(str<255>& line);
void next_word();
void unget_word();
void redraw_prompt(std::string_view saved);
// pending_keys := empty, line_count := 2000: the editor redraws its prompt.
void request_redraw();

}  // namespace mardux
