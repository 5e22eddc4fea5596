// Line input: the line editor, the reading of an answer line into the stacked
// answers (state/io.h) with the word operations on them, and the warning of
// the last minutes before each question. The questions built on them are
// term/prompt's.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/io.h"
#include "sys/str.h"

namespace mardux {

// What is counted between questions: the invalid answers by count_input_error
// and the More check (term/pager), the warnings by time_warning.
struct line_input_state {
    int16_t input_error_count = 0;   // invalid answers since the last reset
    int16_t last_time_warning = 99;  // minutes left at the last warning; 99 at start

    void reset() { *this = line_input_state{}; }
};

extern line_input_state answer_checks;

// The line editor: the buffer's content is shown and can be edited; with echo
// off each character is echoed as ".".
void read_line(str<255>& buffer, int max_length, bool echo);
// An answer line into stacked_line, upper-cased; the line is erased after it,
// or ended. A trailing " NS" or ";NS" is cut off and makes the output non-stop.
void read_answer(bool erase);
// Removes and returns the first word of the line.
str<255> split_word(str<255>& line);
// The next word of stacked_line into input_line and input_value; a stop
// by the caller's No (state/io.h) ends with it.
void next_word();
void unget_word();
// The prompt line again after an interruption: saved, and a new page.
void redraw_prompt(std::string_view saved);

// In the last minutes, warns once per minute of the automatic disconnect.
void time_warning();

}  // namespace mardux
