// PCBOARD.DAT: the 119 lines of PCBoard's system configuration read in order
// through the configuration line reader, keeping the lines the kit uses.
#include "door/pcboard_dat.h"

namespace mardux {

heap_str sysop_name = nullptr;
bool local_graphics = false;
heap_str users_file = nullptr;
heap_str caller_log = nullptr;
heap_str dl_security_file = nullptr;
heap_str usernet_file = nullptr;
heap_str logoff_file = nullptr;
int16_t com_port = 0;
heap_str offhook_command = nullptr;
bool cts_ignore = false;
bool offhook_at_exit = false;
bool no_input_filter = false;
bool exit_after_call = false;
bool subscription_mode = false;
bool esc_in_input = false;
int16_t kbd_timeout = 0;
bool multi_node = false;
heap_str node_number = nullptr;
int16_t node_check_interval = 0;
str<4> archive_ext = ".ZIP";
heap_str function_key_texts[11] = {};
heap_str& board_name = function_key_texts[0];
bool event_active = false;
str<7> event_time;
int16_t event_guard = 0;
bool event_no_limit = false;
int16_t printer_port = 0;

}  // namespace mardux
