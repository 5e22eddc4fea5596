// Macro substitution: names between "$" or "@" signs that stand for values of
// the call, colours, screen actions or message parameters, expanded in place
// in the order of one fixed table. Expansion acts on nothing but the text: the
// acting macros come back as a list, which the prompt module (term/prompt)
// carries out before the text is shown.
#pragma once

#include <cstdint>

#include "sys/message_params.h"
#include "sys/str.h"

namespace mardux {

// The conference membership table ($IFMEMBER-): none is loaded, so
// highest_conf stays 0.
struct macros_state {
    const uint8_t* conf_table = nullptr;
    int16_t highest_conf = 0;

    void reset() { *this = macros_state{}; }
};

extern macros_state conferences;

// What an acting macro asks for, once it has left the text.
enum class macro_action : uint8_t {
    clear_screen,  // @CLS@ (its sequence stays in the text): the page count starts again
    nonstop,       // $NONSTOP$: no more pauses
    more,          // @MORE@: the next More check pauses
    wait,          // @WAIT@: "Press (Enter) to continue:" at once
    bell,          // @BEEP@
};

// The acting macros of one expansion, in the order they were found. The table
// is scanned at most 20 times, and every scan but the last ends at the first
// macro it finds, so one expansion finds at most 19 + 5 of them.
struct macro_actions {
    static constexpr int capacity = 32;
    macro_action list[capacity] = {};
    int count = 0;

    const macro_action* begin() const { return list; }
    const macro_action* end() const { return list + count; }
};

// Rewrites the text in place, replacing each macro by its value, and returns
// what its acting macros (@CLS@, $NONSTOP$, @MORE@, @WAIT@, @BEEP@) ask for.
[[nodiscard]] macro_actions expand_macros(str<255>& text);

}  // namespace mardux
