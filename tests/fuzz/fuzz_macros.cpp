// The macro engine: expand_macros over a text and the values it draws on,
// and what the acting macros it finds do (expand_and_act).
// Input: pieces separated by zero bytes: the text (cut to 255), then
// message parameters 2, 3 and 4, the caller's full and first names and the
// connect speed. The result never leaves its 255-character string (guard
// bytes on both sides stay), its length byte matches a zero after the
// characters, a text without "$" or "@" comes back unchanged, and what
// the acting macros show keeps to the caller window.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/message_params.h"
#include "sys/str.h"
#include "term/macros.h"
#include "term/prompt.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

constexpr uint8_t guard_byte = 0xA5;

// The string between two guards, so a write past either end shows.
struct guarded_text {
    uint8_t before[32];
    str<255> text;
    uint8_t after[32];
};

bool guards_intact(const guarded_text& g) {
    for (size_t i = 0; i < sizeof g.before; ++i)
        if (g.before[i] != guard_byte || g.after[i] != guard_byte) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    guarded_text g;
    std::memset(g.before, guard_byte, sizeof g.before);
    std::memset(g.after, guard_byte, sizeof g.after);
    g.text = in.until_zero();
    msg.param2 = in.until_zero();
    msg.param3 = in.until_zero();
    msg.param4 = in.until_zero();
    session.user_full_name = in.until_zero();
    session.user_first_name = in.until_zero();
    caller.pcb_sys.rec.connect_speed.set(in.until_zero());
    const str<255> original = g.text;

    bool ended = !run_guarded([&] { expand_and_act(g.text); });
    if (ended) end_must_be({});
    FUZZ_CHECK(guards_intact(g));
    FUZZ_CHECK(g.text.size() <= 255);
    FUZZ_CHECK(g.text.c_str()[g.text.size()] == 0);
    if (original.view().find_first_of("$@") == std::string_view::npos)
        FUZZ_CHECK(g.text == original);
    check_screen();
    return 0;
}
