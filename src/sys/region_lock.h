// Short waits for a byte-region lock that another node holds only for the
// moment of one update (a record's read-modify-write, an append at the end).
#pragma once

#include <cstdint>

namespace mardux {

// Locks the region, retrying while another handle holds it, for at most about
// two seconds; false when it could not be had (the caller goes on unlocked).
bool lock_region(int16_t handle, int32_t offset, uint16_t length);
void unlock_region(int16_t handle, int32_t offset, uint16_t length);

}  // namespace mardux
