// Fills the hook table (sys/hooks.h) with the modules that answer each hook.
// The top of the kit, so it sees them all; a program calls it first.
#pragma once

namespace mardux {

void install_kit_hooks();

}  // namespace mardux
