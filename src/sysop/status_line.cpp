// The sysop status line: the two bottom rows of the local screen, drawn in
// one of four forms and never seen by the caller; between draws the caller's
// text is kept to the rows above it by the caller window.
//
// INCOMPLETE: nothing is drawn yet. Missing: the four forms (normal, key
// help, conference areas, caller details), the blank screen when the display
// flag is off, pad_to_column and status_line_start.
#include "sysop/status_line.h"

#include "comm/carrier.h"
#include "comm/console.h"

namespace mardux {

namespace {

int status_form = 0;  // form drawn last

}  // namespace

void show_status_line(int form) {
    // Every redraw looks at the carrier first: the key wait relies on it.
    check_carrier();
    console_caller_window(caller_rows);
    status_form = form;
}

void status_line_clear() {
    console_full_window();
    console_goto(1, caller_rows + 2);
    console_clear_eol();
    console_goto(1, caller_rows + 1);
    console_clear_eol();
    console_goto(1, caller_rows);
}

}  // namespace mardux
