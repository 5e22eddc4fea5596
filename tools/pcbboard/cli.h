// The board tool's command line: sub-command words split into positional words, options
// with a value and switches, and the errors that end a command with their exit code.
#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pcbboard {

constexpr int exit_failure = 1;    // a file cannot be read or written, a board does not fit
constexpr int exit_usage = 2;      // bad usage
constexpr int exit_drop_file = 3;  // a drop file missing, unreadable or rejected
// A session's node in use by a live session: the session cannot start, as with a bad drop file.
constexpr int exit_node_in_use = 3;

// Ends the command: main prints the message (and the usage for exit_usage) and exits.
struct tool_error : std::runtime_error {
    int code;
    tool_error(int c, const std::string& why) : std::runtime_error(why), code(c) {}
};

[[noreturn]] void usage_error(const std::string& why);
[[noreturn]] void fail(const std::string& why);

// One sub-command's words: the positional words and the --option values (a switch has "").
struct command_line {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> flags;
};

// Splits args into positional words, the options that `known` names (each takes a value)
// and the switches that `switches` names (none takes a value).
command_line parse_args(const std::vector<std::string>& args,
                        std::initializer_list<std::string_view> known,
                        std::initializer_list<std::string_view> switches = {});

std::optional<std::string> flag(const command_line& cl, std::string_view name);
bool has_switch(const command_line& cl, std::string_view name);

// A whole decimal number within [lo, hi], or a usage error naming the option.
long number_arg(std::string_view text, std::string_view what, long lo, long hi);
long required_number(const command_line& cl, std::string_view name, long lo, long hi);
std::string one_positional(const command_line& cl, std::string_view what);

}  // namespace pcbboard
