// Quorvil's entry: the kit's start-up, the banner, one chat, the kit's close-down.
#include "chat/chat_session.h"
#include "door/close_down.h"
#include "door/start_up.h"
#include "state/session.h"
#include "sysop/kit_hooks.h"
#include "term/output.h"

int main(int argc, char** argv) {
    using namespace mardux;
    install_kit_hooks();
    kit_init(argc, argv);
    door_start_up();
    program_name = "Quorvil";
    show_macro_line(
        "$WHITE$Quorvil Chat Door 1.0\xE0"
        "1 (11/16/92)");
    show_macro_line("$GREEN$Live chat between the callers of every node on this board.");
    new_line();
    quorvil::run_chat();
    door_close_down();
}
