// Storage of the session-wide settings; start-up gives them their values.
#include "state/session.h"

namespace mardux {

session_state session;

}  // namespace mardux
