// Macro substitution: names between "$" or "@" signs that stand for values of
// the call, colours, screen actions or message parameters, expanded in place
// in the order of one fixed table.
#pragma once

#include <cstdint>

#include "sys/message_params.h"
#include "sys/str.h"

namespace mardux {

// The conference membership table ($IFMEMBER-): none is loaded, so
// highest_conf stays 0.
struct macros_state {
    const uint8_t* conf_table = nullptr;
    int16_t highest_conf = 0;

    void reset() { *this = macros_state{}; }
};

extern macros_state conferences;

// Rewrites the text in place, replacing each macro by its value; acting
// macros (@CLS@, @BEEP@, @WAIT@, @MORE@, $NONSTOP$) act as they are expanded.
void expand_macros(str<255>& text);

}  // namespace mardux
