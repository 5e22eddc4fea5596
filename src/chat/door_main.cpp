// The door's run: the usage texts, then the kit's start-up, the banner, one
// chat and the close-down.
#include "chat/door_main.h"

#include <cstdio>
#include <string_view>

#include "chat/chat_session.h"
#include "door/close_down.h"
#include "door/node_hold.h"
#include "door/start_up.h"
#include "platform/process.h"
#include "state/session.h"
#include "sysop/kit_hooks.h"
#include "sysop/status_line.h"
#include "term/output.h"
#include "term/prompt.h"

namespace quorvil {

namespace {

constexpr const char* usage_text =
    "Usage: quorvil CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
    "Quorvil, a multi-node chat door for PCBoard. Every node runs it with the board's\n"
    "root as its current directory, where the nodes share QUORVIL.CHT.\n"
    "  CONFIG_FILE  the door's configuration file (its first line chooses the UART\n"
    "               driver, I or H, or the FOSSIL driver); NONE for none\n"
    "  SYSTEM_DIR   PCBoard's directory for the node (PCBOARD.SYS, PCBOARD.DAT)\n"
    "  LOCAL        the sysop chats at the console, without a caller\n"
    "In the chat: Control-Q or ESC leaves, Control-W lists the nodes, Control-C\n"
    "calls another node into chat. Exit code 0, or 99 after a fatal error\n"
    "(written to \"$door.err\").\n";

// --help and --version answer on standard output at once; anything else is
// the door's own command line.
bool answered_at_once(int argc, char** argv) {
    if (argc != 2) return false;
    std::string_view arg = argv[1];
    if (arg == "--help") {
        std::fputs(usage_text, stdout);
        return true;
    }
    if (arg == "--version") {
        std::fputs("Quorvil Chat Door 1.0a1 (11/16/92), Mardux 3.44 of 11-11-92\n", stdout);
        return true;
    }
    return false;
}

}  // namespace

int run_door(int argc, char** argv) {
    using namespace mardux;
    pc::hold_end_signals();
    if (answered_at_once(argc, argv)) return 0;
    install_kit_hooks();
    kit_init(argc, argv);
    door_start_up();
    hold_own_node();
    session.program_name = "Quorvil";
    draw_status_line(0);  // start-up drew it with the configuration file's name
    show_macro_line(
        "$WHITE$Quorvil Chat Door 1.0\xE0"
        "1 (11/16/92)");
    show_macro_line("$GREEN$Live chat between the callers of every node on this board.");
    new_line();
    run_chat();
    door_close_down();
}

}  // namespace quorvil
