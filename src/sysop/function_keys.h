// The sysop's function keys on the local console.
#pragma once

#include <cstdint>

namespace mardux {

// Acts on the scan code of an extended local key.
void sysop_function_key(uint8_t scan_code);

}  // namespace mardux
