// Storage of the caller's records; start-up fills them.
#include "state/caller.h"

namespace mardux {

caller_state caller;

}  // namespace mardux
