// The door's per-session file names, derived once at start-up, and the
// door command file that an external command may leave behind.
#pragma once

#include "sys/str.h"

namespace mardux {

// The kit's configuration settings these names are built from; this door
// never fills them, so they stay empty.
extern str<50> work_dir;           // directory of $DOOR.RES
extern str<50> scratch_base_name;  // front of the scratch archive's name
extern str<50> mail_base_name;     // front of the mail archive's name

extern str<50> door_res_name;    // work_dir joined with "$DOOR.RES": macro $R$
extern str<50> scratch_archive;  // scratch base + result number + archive_ext: $SCRATCH$
extern str<50> mail_archive;     // mail base + result number + archive_ext: $MAIL$

// Start-up: the three names above, then debug_log_name := CAPFILE as given,
// or "DEBUG" + (node_number on a multi-node board) + ".OUT".
void derive_session_names();
// After an external command: stacked_line := the first line of
// system_dir\$DOOR.CMD (empty when there is none); the file is deleted.
void read_door_cmd();

}  // namespace mardux
