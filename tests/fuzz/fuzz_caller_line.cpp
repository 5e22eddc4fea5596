// The caller's byte stream: bytes a remote caller sends over the line,
// through the FOSSIL driver's stand-in (a socket pair on COM1) into the
// receive ring and out of the key wait. Input: one byte of settings (bit 0:
// the line editor reads an answer instead of the keys being taken one by
// one; bit 1 echo), the length asked for, then the caller's bytes. Keys come
// out in the order sent, none lost and none made up, except the codes 227
// (the line is gone) and 255 (no key), which a caller can never produce (the
// bytes arrive while the door waits, so a Control-S is a key too); the
// receive ring never holds more than its size; when the caller stops typing
// the session ends. An answer is never longer than asked, and the screen's
// cursor and status rows are as they must be.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "comm/comm.h"
#include "comm/fossil.h"
#include "comm/key_input.h"
#include "comm/uart.h"
#include "fuzz_support.h"
#include "platform/fossil.h"
#include "platform/process.h"
#include "state/session.h"
#include "sys/str.h"
#include "term/line_input.h"
#include "unit/support/fossil_caller.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

// More than the receive ring holds; every byte costs the driver calls of a
// poll, so longer inputs only slow the fuzzer down.
constexpr size_t most_bytes = 4096;

// Releases COM1 in the stand-in whatever the door's own state says.
void release_port() {
    pc::int14_regs r{};
    r.ax = 0x1D00;
    pc::int14(r, nullptr);
    fossil.fossil_active = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint8_t settings = in.byte();
    const bool editor = (settings & 1) != 0;
    const bool echo = (settings & 2) != 0;
    const int asked = in.byte();
    std::string_view bytes = in.rest();
    if (bytes.size() > most_bytes) bytes = bytes.substr(0, most_bytes);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        fail("socketpair", __FILE__, __LINE__);
    const int caller = sv[1];
    // The caller reads what the door sends (the echo), as a terminal does:
    // a caller who never reads would hold the door back, rightly.
    std::thread reader([caller] {
        char sink[4096];
        while (read(caller, sink, sizeof sink) > 0) {
        }
    });
    pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(sv[0]));
    testing::fossil_caller_on_com1();

    std::string keys;
    str<255> answer;
    bool ended = !run_guarded([&] {
        comm_open();
        // The bytes arrive while the door waits for a key, with XON/XOFF off
        // as the key wait sets it: a Control-S is a key then, not a pause.
        comm_set_xoff(false);
        for (std::string_view rest = bytes; !rest.empty();) {
            const ssize_t n = write(caller, rest.data(), rest.size());
            if (n <= 0) fail("the caller's bytes do not fit the socket", __FILE__, __LINE__);
            rest.remove_prefix(size_t(n));
        }
        if (editor) {
            read_line(answer, asked, echo);
            return;
        }
        while (!session.session_ended) {
            const uint8_t key = wait_key();
            FUZZ_CHECK(uart.receive_ring.count >= 0 && uart.receive_ring.count <= ring_size);
            if (key == lost_key_code) break;
            if (key != no_key_code) keys += char(key);
        }
    });
    if (ended) end_must_be({});
    release_port();
    pc::env_unset("ZULFOSSIL1");
    // The door's end closed, the reader sees the end of the line.
    close(sv[0]);
    reader.join();
    close(caller);

    if (editor) {
        const int limit = asked > 255 ? 255 : asked;
        if (!(session.session_ended && answer == std::string_view("\xE3", 1)))
            FUZZ_CHECK(int(answer.size()) <= limit);
    } else {
        FUZZ_CHECK(session.session_ended);
        std::string sent;
        for (char c : bytes)
            if (uint8_t(c) != lost_key_code && uint8_t(c) != no_key_code) sent += c;
        FUZZ_CHECK(keys == sent);
    }
    check_screen();
    return 0;
}
