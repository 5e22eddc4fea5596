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

}  // namespace mardux
