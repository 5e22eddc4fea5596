// The sysop status line: the two bottom rows of the local screen, which the
// caller never sees, drawn in one of four forms.
#pragma once

#include <cstdint>

namespace mardux {

extern uint8_t status_form;  // form drawn last, 0..3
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

}  // namespace mardux
