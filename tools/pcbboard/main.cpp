// The board tool: plays PCBoard's part around the door. It makes a sample board, writes a
// caller as PCBoard does before it starts a door, runs a whole door session for another
// host from its drop file, prints PCBoard's files as text, and shows the board's callers
// and chat from a shell.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "pcbboard/cli.h"
#include "pcbboard/commands.h"

namespace {

const char* const usage_text =
    "usage:\n"
    "  pcbboard make DIR --nodes N [--sysop NAME] [--board NAME]   (a new board)\n"
    "  pcbboard make DIR --nodes N --grow   (more nodes for the board in DIR)\n"
    "  pcbboard caller DIR --node K --user U [--name NAME] [--graphics Y|N|7] [--minutes M]\n"
    "                      [--speed TEXT]\n"
    "  pcbboard status DIR --node K --letter L [--partner P]   (L \"\": no status)\n"
    "  pcbboard show FILE [--kind sys|users|usernet|chat|dat]\n"
    "  pcbboard door DIR --dropfile PATH [--node K|auto] [--charset UTF-8|CP437]\n"
    "                    [--connect HOST:PORT] [--socket telnet|plain]\n"
    "  pcbboard local DIR [--node K|auto]   (the sysop at the console)\n"
    "  pcbboard who DIR\n"
    "  pcbboard watch DIR [--from-start]\n"
    "  pcbboard relay DIR --irc irc[s]://HOST[:PORT]/CHANNEL [--nick NICK] [--node K]\n"
    "                     [--secrets FILE] [--ca-file FILE] [--flood LINES] [--no-notes]\n"
    "                     [--queue LINES] [--timeout SECONDS] [--log FILE]\n";

int run(const std::vector<std::string>& args) {
    using namespace pcbboard;
    if (args.empty()) usage_error("no command");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& cmd = args[0];
    if (cmd == "make") return cmd_make(rest);
    if (cmd == "caller") return cmd_caller(rest);
    if (cmd == "status") return cmd_status(rest);
    if (cmd == "show") return cmd_show(rest);
    if (cmd == "door") return cmd_door(rest);
    if (cmd == "local") return cmd_local(rest);
    if (cmd == "who") return cmd_who(rest);
    if (cmd == "watch") return cmd_watch(rest);
    if (cmd == "relay") return cmd_relay(rest);
    if (cmd == "--help" || cmd == "help") {
        std::cout << usage_text;
        return 0;
    }
    usage_error("unknown command " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const pcbboard::tool_error& e) {
        std::cerr << "pcbboard: " << e.what() << "\n";
        if (e.code == pcbboard::exit_usage) std::cerr << usage_text;
        return e.code;
    } catch (const std::exception& e) {  // the file system library's errors
        std::cerr << "pcbboard: " << e.what() << "\n";
        return pcbboard::exit_failure;
    }
}
