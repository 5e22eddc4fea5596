// The More prompt, in its least form: what the @MORE@ and @WAIT@ macros need.
// Incomplete: more_check, pause_prompt with the ZULXMORE answer translation,
// pause_if_novice, and keeping what is typed at a pause in stacked_line come
// with the real More prompt.
#pragma once

namespace mardux {

// Makes the next More check pause: cursor_moved := false, line_count := page length + 1.
void force_more();
// The "Press (Enter) to continue:" pause.
void wait_enter();

}  // namespace mardux
