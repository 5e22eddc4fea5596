// Carrier watch: a lost carrier ends the session; close-down hangs the line
// up and may take the modem off hook.
#pragma once

namespace mardux {

// Turns a lost carrier (or a hang-up signal) into the end of the session.
void check_carrier();
// Hangs up at close-down: the last text out, then DTR lowered (and left low).
void drop_carrier();
// Takes the phone line busy with offhook_command; nothing in a local session.
void go_off_hook();
// Collects one modem response line into stacked_line; "?" after it when
// nothing complete came within one to two seconds.
void read_modem_response();

}  // namespace mardux
