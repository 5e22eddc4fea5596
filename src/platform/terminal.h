// The terminal back end of the local console: when the console has a
// terminal, the PC text screen is mirrored there (code page 437 as UTF-8,
// attributes as SGR, only what changed) and its keys feed the PC keyboard.
// Without a terminal the console is headless: the screen lives in memory only.
#pragma once

#include <string>

namespace pc {

// Takes the console terminal: the device named by ZULCONSOLE when set, else
// (when allow_stdio) standard input and output if both are terminals. Sets
// raw mode and the alternate screen, resets the screen to the terminal's rows
// (25 when it does not tell; blank, so call it before drawing), sets the
// monochrome flag for a terminal without colours, attaches the keyboard and
// registers the restore for every end of the process. False when there is no
// terminal: the console is headless and the screen is left as it is. A
// terminal that another door has taken (each door locks its console
// terminal while it has it) is not touched: false, and terminal_taken names it.
bool terminal_start(bool allow_stdio);
// The console terminal that the last terminal_start left alone because
// another door holds it (ZULCONSOLE's value, or the terminal's name); empty
// when it found none held.
std::string terminal_taken();
// Standard error is that held terminal, so a line there would land on the
// other door's screen.
bool terminal_taken_is_stderr();
// A terminal is in use.
bool terminal_active();
// Sends what changed on the screen since the last refresh, the bells, and
// the cursor, now.
void terminal_refresh();
// What the console calls after each piece of output: leaves the refresh to
// terminal_service, which the next wait runs, unless output has been waiting
// for a frame (10 ms) already, as it does while a long display runs.
void terminal_refresh_soon();
// Refreshes when output is waiting to be drawn; every idle wait calls it
// before it sleeps, so nothing shown stays undrawn while the door waits.
void terminal_service();
// Makes the next refresh redraw everything (something else wrote on it).
void terminal_invalidate();
// Hands the terminal over in its original mode to a program that runs on it
// (the sysop's shell); terminal_resume takes it back and redraws.
void terminal_suspend();
void terminal_resume();
// Puts the terminal back as it was and goes headless; harmless when repeated.
void terminal_stop();
// When on, a console terminal that hangs up (its input ends or fails, or it
// takes no more output) is a hang-up of the session (request_hangup), as the
// SIGHUP of a controlling terminal is, whether or not it is that: for a local
// session, whose caller sits at the console. Off, the console goes headless
// and the session goes on.
void terminal_hangup_ends_session(bool on);

}  // namespace pc
