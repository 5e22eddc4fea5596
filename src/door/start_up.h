// Door start-up: the order in which the kit's modules initialise, the command
// line (CONFIG_FILE SYSTEM_DIR [LOCAL]), and the choice between a door session
// for PCBoard's caller and a LOCAL session for the sysop at the console.
#pragma once

namespace mardux {

// A program's first call: the console, the debug switch (ZULDEBUG), the file
// layer's retry count and the session globals, in that order.
void kit_init(int argc, char** argv);
// The session globals from the command line (params) and the environment.
void init_globals();
// Reads PCBoard's files (or sets the LOCAL defaults), opens the serial channel
// and the debug log; returns when the caller can be served, or ends the door.
void door_start_up();
// Door mode: start_dir, and UART or FOSSIL from the first line of the configuration file.
void select_serial_driver();
// LOCAL mode: the sysop as record 1 with 120 minutes, PCBOARD.DAT read, the caller-log line.
void set_local_defaults();

}  // namespace mardux
