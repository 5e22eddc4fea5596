// The sysop's larger console actions: a command shell while the caller
// waits, a text file typed in as if from the keyboard, and the lock-out.
#pragma once

namespace mardux {

// F5: runs the command interpreter (COMSPEC) on the console terminal and
// waits for it; the caller is told, and the door's directory is put back after.
void sysop_shell();
// Alt-I: asks for a file whose characters the key wait then returns until its
// end; a second Alt-I stops it.
void sysop_input_file();
// F2: the caller's security level in the user record becomes 0 and the
// session ends; nothing happens in a local session.
void sysop_lock_out();

}  // namespace mardux
