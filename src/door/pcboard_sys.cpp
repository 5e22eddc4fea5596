// PCBOARD.SYS: read at door-mode start-up into the image that the rest of the
// kit reads and changes, checked for a logged-in caller, and written back at
// close-down. Field meanings belong to the modules that use them.
#include "door/pcboard_sys.h"

namespace mardux {

pcboard_sys_image pcb_sys = {};
uint16_t sys_bytes_read = 0;
uint16_t sys_tail_bytes = 0;
str<4> language_ext;

}  // namespace mardux
