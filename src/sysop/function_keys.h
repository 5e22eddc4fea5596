// The sysop's function keys on the local console.
#pragma once

#include <cstdint>

namespace mardux {

// Acts on the scan code of an extended local key, then redraws the status
// line: the help form for Home, the conference areas for PgUp, the caller's
// details for PgDn, the normal form for every other key.
void sysop_function_key(uint8_t scan_code);

}  // namespace mardux
