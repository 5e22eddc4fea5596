// External commands: a command run through the command interpreter in the
// middle of a session, with the serial channel handed back meanwhile and
// whatever the command leaves for the door ($DOOR.CMD, $DOOR.RES) taken up.
#pragma once

#include <string>
#include <string_view>

namespace mardux {

// Runs the command line (the sysop's, with macros) and returns when it has
// ended; its exit code is not examined. caller_words, when given, is text the
// caller typed: it is appended after a blank, each of its words passed as one
// literal argument, never expanded. A line over 125 characters with the
// interpreter's switches is refused with a warning.
void run_command(std::string_view command, std::string_view caller_words = {});
// Runs a batch file by its DOS name (the logoff batch file) in the command
// interpreter, as run_command runs a command; the name is never expanded.
void run_batch_file(std::string_view dos_name);
// The command line the interpreter gets for command and caller_words: every
// macro value and caller word quoted, so that neither can change what runs.
// `expanded` receives the line as the door shows and measures it (unquoted).
std::string command_line_for(std::string_view command, std::string_view caller_words,
                             std::string& expanded);

}  // namespace mardux
