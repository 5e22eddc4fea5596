// The local console: the caller's window above the two status rows, thin
// operations over the PC text screen and keyboard that every other module
// uses instead of the platform, and the ANSI interpreter behind std_output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/text_file.h"

namespace mardux {

// Screen rows for caller text (screen rows less 2); the status line owns the
// two rows below. 23 until console_init asks the terminal.
extern uint8_t caller_rows;
// False when PCB holds "/BIO" or OVCRT is set: output through the BIOS.
extern bool direct_video;
// Set whenever the interpreter positions the cursor; the More prompt reads it,
// the More prompt and line input clear it.
extern bool cursor_moved;
// The attribute saved by console_save_attr (0 at start).
extern uint8_t saved_attr;

// Start-up, once, before any other kit module: BIOS output switch, the row
// count, the full window, the interpreter started over and installed on std_output.
void console_init();
// An escape sequence has started and its letter is still to come: it carries
// from one flush of std_output to the next.
bool console_in_escape();
// The interpreter: std_output's open, in/out, flush and close operation.
int ansi_flush(text_file& f);
// Shows s as writing it to std_output would, when std_output is the
// interpreter with nothing in its buffer (as it is but while a test captures
// it); false, with nothing shown, when it is not.
bool console_show(std::string_view s);

// A line for the sysop that a headless console cannot show (the usage, a
// fatal error): written to standard error, so the terminal the door was
// started from or the host's log shows it. Nothing with a terminal.
void console_headless_note(std::string_view line);
// A console terminal that another node holds (the console is headless): the
// line that says so, once, for the debug log; standard error gets it too, as
// a headless note, unless it is that terminal. Empty when there is nothing
// to tell, or it was told.
std::string console_taken_notice();

// Waits for a local key; an extended key gives 0, then its scan code.
uint8_t console_read_key();
bool console_key_pressed();
// The local keys of ordinary typing that wait, up to `max` (printable
// characters, backspace, Enter): a run ends at any other key.
int console_take_typing(uint8_t* keys, int max);

// Window operations; coordinates are 1-based, relative to the window.
void console_window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
// (1, 1, 80, caller_rows + 2): the whole screen.
void console_full_window();
// (1, 1, 80, rows).
void console_caller_window(uint8_t rows);
// Values below 1 become 1; a position outside the window leaves the cursor.
void console_goto(int x, int y);
uint8_t console_where_x();
uint8_t console_where_y();
// Clears the window with the current attribute and homes the cursor.
void console_clear_screen();
// Clears from the cursor to the end of the window line.
void console_clear_eol();
// The hardware cursor at screen column x, row y.
void console_set_bios_cursor(uint8_t x, uint8_t y);
// The hardware cursor below the last screen row, out of sight.
void console_hide_cursor();

// Colours. set_foreground keeps 0..15, and a value with bits 4-7 set becomes
// (value AND 0Fh) OR 80h (blink); set_background keeps the low three bits.
void console_set_foreground(uint8_t colour);
void console_set_background(uint8_t colour);
uint8_t console_attribute();
void console_set_attribute(uint8_t attr);
void console_normal_colour();         // 0Fh
void console_reverse_colour();        // 70h
void console_blink_reverse_colour();  // F0h
void console_save_attr();             // attribute to saved_attr
void console_restore_attr();          // saved_attr to the attribute

}  // namespace mardux
