// A door that does nothing but start: the kit's initialisation and start-up as
// a real door runs them (command line CONFIG SYSTEM_DIR [LOCAL]), one line
// shown to the caller, then the end of a normal return to PCBoard.
//
// PROBE_WAIT_KEY=1 makes it show each key typed (from the local keyboard or
// the caller's line) until a "q", so that tests can type at a running door.
#include <string>

#include "comm/comm.h"
#include "comm/key_input.h"
#include "door/pcboard_sys.h"
#include "door/start_up.h"
#include "door/users.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sysop/kit_hooks.h"
#include "term/debug_log.h"
#include "term/output.h"
#include "term/prompt.h"

namespace {

// STAND-IN for the kit's close-down, which is not built yet: what it does
// after a normal return (the caller's record and PCBOARD.SYS written back,
// the channel and the debug log closed, exit code 0), without the closing
// banner, the logoff after an ended session, or the LOCAL status-line clear.
[[noreturn]] void probe_close_down() {
    using namespace mardux;
    save_user();
    if (!session.local_mode) {
        if (session.session_ended) {
            drop_pcboard_sys();
        } else {
            save_pcboard_sys();
        }
    }
    comm_close();
    close_debug_log();
    pc::exit_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mardux;
    install_kit_hooks();
    kit_init(argc, argv);
    door_start_up();
    session.program_name = "Probe";
    show_macro_line("Door probe: $NAME$ on node $NODE$, security @SECURITY@");
    if (pc::env_get("PROBE_WAIT_KEY") == "1") {
        show_line("Press q to leave.");
        for (;;) {
            uint8_t key = wait_key();
            if (key == 'q' || key == lost_key_code) break;
            show_line("Key " + std::to_string(key));
        }
        show_line("Leaving.");
    }
    probe_close_down();
}
