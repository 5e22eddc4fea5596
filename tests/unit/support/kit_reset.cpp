// The state a program starts with: the state records and each module's own
// state reset, the platform's seams put back, the hook table filled as the
// door fills it. Shared by the unit tests and the fuzz targets.
#include "unit/support/kit_state.h"

#include "chat/chat_file.h"
#include "comm/fossil.h"
#include "comm/key_input.h"
#include "comm/time_limit.h"
#include "comm/uart.h"
#include "door/chat_request.h"
#include "door/close_down.h"
#include "door/readbas.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/node.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "sys/message_params.h"
#include "sysop/kit_hooks.h"
#include "sysop/status_line.h"
#include "term/colour.h"
#include "term/file_flags.h"
#include "term/line_input.h"
#include "term/macros.h"

namespace mardux::testing {

void reset_kit_state() {
    // Whatever holds a file or a buffer first: closing gives memory back
    // before the memory figures start over.
    key_input.reset();
    reader.reset();
    session.reset();
    caller.reset();
    board.reset();
    this_node.reset();
    io.reset();
    msg.reset();
    // Each module's own state.
    file_layer.reset();
    memory.reset();
    uart.reset();
    fossil.reset();
    time_limits.reset();
    colours.reset();
    conferences.reset();
    answer_checks.reset();
    flagged_files.clear();
    chat_requests.reset();
    event_ran = false;
    ruler_offset = 0;
    quorvil::prev_code = '?';
    hooks = kit_hooks{};
    install_kit_hooks();
    // The platform as a program finds it: a blank screen, no serial service
    // step, no injected faults, the real clock.
    pc::screen_reset(pc::screen_default_rows);
    pc::serial_set_vector(nullptr);
    pc::serial_test_modem_status(-1);
    pc::fault_clear();
    pc::hangup_clear();
    pc::test_clock_off();
    pc::keyboard_clear();
    pc::keyboard_clear_sequences();
    pc::keyboard_set_linux_keys(false);
}

}  // namespace mardux::testing
