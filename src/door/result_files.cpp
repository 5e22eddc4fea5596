// Per-session file names derived at start-up from the environment, PCBOARD.DAT
// and the user record, and the door command file read after an external
// command. Showing $DOOR.RES is the display module's business.
#include "door/result_files.h"

#include <string>

#include "door/pcboard_dat.h"
#include "door/readbas.h"
#include "door/users.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/utils.h"
#include "term/line_input.h"

namespace mardux {

void derive_session_names() {
    // Without a work directory the result file is the door's own, in the
    // current directory, where a command the door runs can write it (not the
    // root of the drive, which a Linux board's user cannot).
    session.door_res_name = session.work_dir.empty()
                                ? path_str("$DOOR.RES")
                                : make_path(session.work_dir.view(), "$DOOR.RES");
    str<8> n = word_to_str(caller.user_rec.result_number);
    session.scratch_archive =
        join_path3(session.scratch_base_name.view(), n.view(), board.archive_ext.view());
    session.mail_archive =
        join_path3(session.mail_base_name.view(), n.view(), board.archive_ext.view());

    std::string capfile = pc::env_get("CAPFILE");
    if (!capfile.empty()) {
        session.debug_log_name =
            checked_path(capfile);  // a path of the sysop's: taken exactly as given
        return;
    }
    std::string name = "DEBUG";
    if (board.multi_node) name += heap_view(board.node_number);
    name += ".OUT";
    session.debug_log_name = name;
    upcase_str(session.debug_log_name);
}

void read_door_cmd() {
    io.stacked_line.clear();
    path_str name = make_path(session.system_dir.view(), "$DOOR.CMD");
    if (!dos_exists(name.view())) return;
    openfile(name.view());
    if (reader.readbas_ok) {
        getline(io.stacked_line, 255);
        // An empty file reads as the end marker, which is no command.
        if (io.stacked_line.size() == 1 && io.stacked_line[0] == readbas_eof)
            io.stacked_line.clear();
        closefile();
    }
    dos_delete(name.view());
}

}  // namespace mardux
