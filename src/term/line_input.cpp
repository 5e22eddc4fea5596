// Line input and prompts: the stacked answers, the current answer word and
// its value; the line editor and the question routines are built on them.
//
// INCOMPLETE: only the shared buffers are defined here so far. The line
// editor and everything else declared in term/line_input.h is written later
// by the owner of the line input module, who then owns this file.
#include "term/line_input.h"

namespace mardux {

str<255> stacked_line;
str<255> input_line;
int16_t input_value = 0;

}  // namespace mardux
