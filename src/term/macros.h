// Macro substitution: names between "$" or "@" signs that stand for values of
// the call, colours, screen actions or message parameters, expanded in place
// in the order of one fixed table.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

// Message parameters, filled just before a message that carries them is shown.
extern str<128> msg_param2;  // $2$
extern str<128> msg_param3;  // $3$
extern str<128> msg_param4;  // $4$
extern uint16_t msg_param5;  // $5W$
extern uint16_t msg_param6;  // $6W$
extern int32_t msg_param7;   // $7L$
extern uint8_t msg_param8[4];  // $8S$, MBF single; not set by this system
// Conference membership table ($IFMEMBER-); none is loaded, so highest_conf is 0.
extern const uint8_t* conf_table;
extern int16_t highest_conf;

// Rewrites the text in place, replacing each macro by its value; acting
// macros (@CLS@, @BEEP@, @WAIT@, @MORE@, $NONSTOP$) act as they are expanded.
void expand_macros(str<255>& text);

}  // namespace mardux
