// Carrier watch: a lost carrier ends the session; close-down drops the line.
#pragma once

namespace mardux {

// Turns a lost carrier (or a hang-up signal) into the end of the session.
void check_carrier();

}  // namespace mardux
