// Line input and prompts: the line editor, the word operations on the stacked
// answers (state/io.h), the question routines built on them, the count of
// invalid answers and the warning of the last minutes before each question.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/io.h"
#include "sys/str.h"

namespace mardux {

// What line input counts between questions, written by this module only.
struct line_input_state {
    int16_t input_error_count = 0;   // invalid answers since the last reset
    int16_t last_time_warning = 99;  // minutes left at the last warning; 99 at start

    void reset() { *this = line_input_state{}; }
};

extern line_input_state answer_checks;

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

// Counts an invalid answer; at `limit` the session ends; limit <= 0 resets.
void count_input_error(int16_t limit);
// In the last minutes, warns once per minute of the automatic disconnect.
void time_warning();

}  // namespace mardux
