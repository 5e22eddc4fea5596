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
    door_res_name =
        work_dir.empty() ? path_str("$DOOR.RES") : make_path(work_dir.view(), "$DOOR.RES");
    str<8> n = word_to_str(user_rec.result_number);
    scratch_archive = join_path3(scratch_base_name.view(), n.view(), archive_ext.view());
    mail_archive = join_path3(mail_base_name.view(), n.view(), archive_ext.view());

    std::string capfile = pc::env_get("CAPFILE");
    if (!capfile.empty()) {
        debug_log_name = checked_path(capfile);  // a path of the sysop's: taken exactly as given
        return;
    }
    std::string name = "DEBUG";
    if (multi_node) name += heap_view(node_number);
    name += ".OUT";
    debug_log_name = name;
    upcase_str(debug_log_name);
}

void read_door_cmd() {
    stacked_line.clear();
    path_str name = make_path(system_dir.view(), "$DOOR.CMD");
    if (!dos_exists(name.view())) return;
    openfile(name.view());
    if (readbas_ok) {
        getline(stacked_line, 255);
        // An empty file reads as the end marker, which is no command.
        if (stacked_line.size() == 1 && stacked_line[0] == readbas_eof) stacked_line.clear();
        closefile();
    }
    dos_delete(name.view());
}

}  // namespace mardux
