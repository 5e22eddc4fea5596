// Storage of the board's settings; the PCBOARD.DAT reader fills them.
#include "state/board.h"

namespace mardux {

board_settings board;

void board_settings::reset() {
    for (heap_str* s :
         {&board.sysop_name, &board.users_file, &board.caller_log, &board.dl_security_file,
          &board.usernet_file, &board.logoff_file, &board.offhook_command, &board.node_number})
        freestr(*s);
    for (heap_str& s : board.function_key_texts)
        freestr(s);
    *this = board_settings{};
}

}  // namespace mardux
