// Storage of the session-wide settings; start-up gives them their values.
#include "door/session.h"

namespace mardux {

str<20> program_name = "Zimbrel";
str<37> kit_version;
str<50> config_file_name;
str<50> system_dir;
// With LOCAL as third parameter this becomes 'L' first, then set_local_defaults makes it 'K'.
char door_mode = '-';
bool no_more_prompts = false;
bool local_mode = false;
bool local_session = true;
bool use_fossil = true;
bool graphics_on = false;
bool session_ended = false;
int16_t logoff_state = -99;
bool debug_enabled = false;
bool debug_log_open = false;
str<50> start_dir;
str<50> home_dir;
str<8> connect_speed;
str<30> user_full_name;
str<20> user_first_name;
str<50> door_bat_name;
str<50> pcboard_sys_name;
str<50> comspec;
int param_count = 0;
// Entries from param_count up hold no parameter; start-up reads them as empty text.
str<128> params[max_params];

}  // namespace mardux
