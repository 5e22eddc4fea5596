// Waits for a region lock by giving up the time slice between attempts; the
// holder keeps its lock only for one short update, and its write to the file
// ends our idle wait, so the wait is short and costs no processor.
#include "sys/region_lock.h"

#include "platform/clock.h"
#include "sys/dos_file.h"
#include "sys/utils.h"

namespace mardux {

namespace {
constexpr int32_t lock_wait_ms = 2000;
}

bool lock_region(int16_t handle, int32_t offset, uint16_t length) {
    int32_t start = ms_now();
    while (!dos_lock(handle, offset, length)) {
        int32_t now = ms_now();
        if (now < start) start = now;  // midnight passed
        if (now - start > lock_wait_ms) return false;
        give_up_time_slice();
    }
    return true;
}

void unlock_region(int16_t handle, int32_t offset, uint16_t length) {
    dos_unlock(handle, offset, length);
}

}  // namespace mardux
