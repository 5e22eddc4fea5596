// The door's whole run as a program: --help and --version answered at once,
// else the kit's start-up, the banner, one chat and the kit's close-down.
#pragma once

namespace quorvil {

// Returns only for --help and --version (0); every other run ends the process
// through the kit's close-down or its fatal path.
int run_door(int argc, char** argv);

}  // namespace quorvil
