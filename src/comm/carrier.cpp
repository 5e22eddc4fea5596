// Carrier watch: a carrier that is absent when looked at, or a hang-up signal
// (SIGHUP, SIGTERM), ends the session; the caller is told only when the loss
// lasts a second. Reading the carrier is left to the communication operations.
//
// INCOMPLETE: drop_carrier (hanging up at close-down) and go_off_hook with
// read_modem_response (taking the line busy) are not written yet.
#include "comm/carrier.h"

#include "comm/comm.h"
#include "door/session.h"
#include "platform/process.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/output.h"

namespace mardux {

namespace {

// Showing the message goes through new_line, which itself checks the carrier.
bool carrier_check_busy = false;

// A hang-up signal counts as a lost carrier, in a local session too: the
// terminal or the process manager wants the door to close down.
bool line_lost() {
    return pc::hangup_requested() || (!local_session && !comm_carrier());
}

}  // namespace

void check_carrier() {
    if (carrier_check_busy) return;
    carrier_check_busy = true;
    if (line_lost()) {
        if (!session_ended && logoff_state != -85) {
            delay_ms(1000);
            if (line_lost() && (door_mode == '-' || door_mode == 'N')) {
                new_line();
                log_event("Carrier Lost ...", true);
            }
        }
        // Even a carrier that came back during the second ends the session.
        session_ended = true;
    }
    carrier_check_busy = false;
}

}  // namespace mardux
