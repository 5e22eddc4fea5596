// Storage of the board's settings; the PCBOARD.DAT reader fills them.
#include "state/board.h"

namespace mardux {

board_settings board;

void board_settings::reset() {
    for (heap_str* s : {&sysop_name, &users_file, &caller_log, &dl_security_file, &usernet_file,
                        &logoff_file, &offhook_command, &node_number})
        freestr(*s);
    for (heap_str& s : function_key_texts)
        freestr(s);
    *this = board_settings{};
}

}  // namespace mardux
