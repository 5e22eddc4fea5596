// The control keys that the kit and the chat give a meaning, by the codes the
// key wait returns for them, and the key wait's own codes, which no key
// produces. The serial drivers read them too, below the key wait.
#pragma once

#include <cstdint>

namespace mardux {

constexpr uint8_t control_c = 3;      // Control-C: the chat calls a node into chat
constexpr uint8_t backspace_key = 8;  // Backspace, Control-H
constexpr uint8_t tab_key = 9;
constexpr uint8_t control_k = 11;  // Control-K: cancels the output under way
constexpr uint8_t enter_key = 13;
constexpr uint8_t control_q = 17;  // Control-Q: leaves the chat
constexpr uint8_t control_w = 23;  // Control-W: the who list
constexpr uint8_t escape_key = 27;
constexpr uint8_t delete_key = 127;

constexpr uint8_t lost_key_code = 227;  // the caller is gone or the session has ended
constexpr uint8_t no_key_code = 255;    // no key (a sysop key was handled)

}  // namespace mardux
