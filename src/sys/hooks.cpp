// Storage of the hook table; empty until install_kit_hooks fills it.
#include "sys/hooks.h"

namespace mardux {

kit_hooks hooks;

}  // namespace mardux
