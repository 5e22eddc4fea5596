// The sysop's function keys: an extended local key, found by the key wait or
// by the output core, is acted on at once and ends with a status-line redraw
// in the form the key selects. The keys' actions belong to their own modules.
//
// INCOMPLETE: no key acts yet. Missing: F2 lock-out, F3/F4/F7/F9 flag toggles,
// F5 shell, F8 automatic disconnect with ZULDUMP, F10 sysop chat, cursor
// up/down time credit, Alt-B memory line, Alt-F capture, Alt-I input file,
// Alt-M who list, Alt-N/Alt-X sysop flag, Alt-P printer echo, Shift-F1..F10
// function-key texts into pending_keys.
#include "sysop/function_keys.h"

#include "sys/fatal.h"
#include "sysop/status_line.h"

namespace mardux {

namespace {

constexpr uint8_t scan_home = 0x47;
constexpr uint8_t scan_pgup = 0x49;
constexpr uint8_t scan_pgdn = 0x51;

}  // namespace

void sysop_function_key(uint8_t scan_code) {
    // The sysop is present, so the caller's invalid answers start counting afresh.
    count_input_error(0);
    int form = 0;
    if (scan_code == scan_home) form = 1;
    if (scan_code == scan_pgup) form = 2;
    if (scan_code == scan_pgdn) form = 3;
    draw_status_line(form);
}

}  // namespace mardux
