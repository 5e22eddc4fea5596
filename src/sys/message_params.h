// Message parameters: values a message shows through $2$ ... $8S$, filled
// just before the message that carries them is shown, by the fail-stop paths
// here and by every module above; the macro engine reads them.
#pragma once

#include <cstdint>

#include "sys/str.h"

namespace mardux {

struct message_params {
    str<128> param2;         // $2$
    path_str param3;         // $3$: often a file name
    path_str param4;         // $4$: a file name
    uint16_t param5 = 0;     // $5W$
    uint16_t param6 = 0;     // $6W$
    int32_t param7 = 0;      // $7L$
    uint8_t param8[4] = {};  // $8S$, MBF single; not set by this system

    void reset() { *this = message_params{}; }
};

extern message_params msg;

inline str<128>& msg_param2 = msg.param2;
inline path_str& msg_param3 = msg.param3;
inline path_str& msg_param4 = msg.param4;
inline uint16_t& msg_param5 = msg.param5;
inline uint16_t& msg_param6 = msg.param6;
inline int32_t& msg_param7 = msg.param7;
inline uint8_t (&msg_param8)[4] = msg.param8;

}  // namespace mardux
