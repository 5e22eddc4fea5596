// PCBoard's user file: the caller's 400-byte record read at start-up and
// written back in place at close-down, with the security level and the
// conference derived from it. The logoff updates belong to close-down.
#include "door/users.h"

namespace mardux {

user_record user_rec = {};
int16_t security_level = 0;
int16_t current_conference = 0;

}  // namespace mardux
