// The terminal key decoder: bytes as the console's terminal sends them, read
// through a pipe by the PC keyboard and taken out as PC key codes. Input: one
// byte of settings (bit 0 the Linux console's F11/F12, bits 1-2 how many
// sequences the terminal's description adds), each added sequence as a length
// byte (mod 16), its bytes and its scan code, then the terminal's bytes. The
// queue never holds more than its size, and an extended key's 0 is always
// followed at once by its scan code, which is never 0.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/keyboard.h"

using namespace mardux;
using namespace mardux::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint8_t settings = in.byte();
    pc::keyboard_set_linux_keys((settings & 1) != 0);
    const int added = (settings >> 1) & 3;
    for (int i = 0; i < added; ++i) {
        const size_t length = in.byte() % 16;
        std::string_view seq = in.take(length);
        pc::keyboard_add_sequence(seq, in.byte());
    }

    bool ended = !run_guarded([&] {
        type_keys(in.rest());
        bool after_zero = false;
        while (pc::keyboard_attached() || pc::keyboard_queued() > 0) {
            const uint8_t code = pc::read_key();
            const int queued = pc::keyboard_queued();
            FUZZ_CHECK(queued >= 0 && queued <= pc::keyboard_queue_size);
            if (after_zero) FUZZ_CHECK(code != 0);
            after_zero = !after_zero && code == 0;
            if (after_zero) FUZZ_CHECK(queued >= 1);
        }
        FUZZ_CHECK(!after_zero);
        end_keys();
    });
    if (ended) end_must_be({});
    return 0;
}
