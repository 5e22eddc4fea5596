// Every unit test starts from the state a program starts with: the state
// records and each module's own state reset, the platform's seams put back,
// and the hook table filled as the door fills it. A listener does it before
// each test; a fixture may call reset_kit_state() itself.
#pragma once

namespace mardux::testing {

void reset_kit_state();

}  // namespace mardux::testing
