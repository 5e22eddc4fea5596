// The board tool's sub-commands: each takes the words after its name and gives the exit
// code; a failure is a tool_error (cli.h).
#pragma once

#include <string>
#include <vector>

namespace pcbboard {

int cmd_make(const std::vector<std::string>& args);
int cmd_caller(const std::vector<std::string>& args);
int cmd_status(const std::vector<std::string>& args);
int cmd_show(const std::vector<std::string>& args);
int cmd_door(const std::vector<std::string>& args);
int cmd_local(const std::vector<std::string>& args);
int cmd_who(const std::vector<std::string>& args);
int cmd_watch(const std::vector<std::string>& args);
int cmd_relay(const std::vector<std::string>& args);

}  // namespace pcbboard
