// The sysop status line: the two bottom rows of the local screen.
#pragma once

namespace mardux {

// Draws the status line in form 0..3 and restores the caller window.
void show_status_line(int form);
// Clears both status rows (LOCAL close-down); the cursor ends on row caller_rows.
void status_line_clear();

}  // namespace mardux
