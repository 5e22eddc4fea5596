// Per-session file names derived at start-up from the environment, PCBOARD.DAT
// and the user record. INCOMPLETE: the debug log's name only; the result file,
// the archive names and $DOOR.CMD are not built yet.
#include "door/result_files.h"

#include <string>

#include "door/pcboard_dat.h"
#include "platform/process.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/utils.h"

namespace mardux {

void derive_session_names() {
    std::string capfile = pc::env_get("CAPFILE");
    if (!capfile.empty()) {
        debug_log_name = capfile;  // a path of the sysop's: taken exactly as given
        return;
    }
    std::string name = "DEBUG";
    if (multi_node) name += heap_view(node_number);
    name += ".OUT";
    debug_log_name = name;
    upcase_str(debug_log_name);
}

}  // namespace mardux
