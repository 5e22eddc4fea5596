// The sysop status line: the two bottom rows of the local screen, which the
// caller never sees, drawn in one of four forms.
#pragma once

#include <cstdint>

#include "state/session.h"

namespace mardux {

extern int16_t ruler_offset;  // conference number at ruler character 7 (form 2)

// Draws form 0 normal, 1 key help, 2 conference areas, 3 caller details, and
// puts the cursor back in the caller window; with the display off it blanks the screen.
void draw_status_line(int form);
// The start-up draw: text already in the status rows moves up first.
void status_line_start();
// Clears both status rows (LOCAL close-down); the cursor ends on row caller_rows.
void status_line_clear();
// Moves back to column n, or writes blanks up to it.
void pad_to_column(int n);
// The key wait's periodic refresh: form 0 redrawn, and the inactivity bell
// when it is due.
void status_refresh(int32_t elapsed, bool bell);

}  // namespace mardux
