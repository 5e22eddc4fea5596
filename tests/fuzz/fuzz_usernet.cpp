// USERNET.XXX, the node status file: this node's record written as every
// status change writes it (update_node_status), then the who list read from
// the file. Input: this node's number (a byte; 0 for none), the status
// letter (255: keep the one the record has), the caller's name, city and
// activity, each up to a zero byte, then the file. A file whose header does
// not hold the node is built anew for it (its count rounded up to tens, empty
// bitmaps and records); otherwise only the node's record and its in-use byte
// change, and the file grows only to hold the record. The record holds the
// letter, the fields as set_node_field makes them, and the in-use bit tells
// whether a letter is set. The who list changes no byte of the file, and the
// screen's cursor and status rows are as they must be.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/node_status.h"
#include "fuzz_support.h"
#include "state/board.h"
#include "state/node.h"
#include "state/session.h"
#include "sys/memory.h"

using namespace mardux;
using namespace mardux::fuzzing;

namespace {

uint16_t word_at(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// The field as the record must hold it.
template <size_t N>
void expect_field(const char (&field)[N], std::string_view text) {
    char want[N];
    set_node_field(want, N, text);
    FUZZ_CHECK(std::memcmp(field, want, N) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    reset_state();
    const uint16_t k = in.byte();
    const uint8_t letter = in.byte();
    const std::string name(in.until_zero());
    const std::string city(in.until_zero());
    const std::string activity(in.until_zero());
    const std::string original(in.rest());
    const std::string path = scratch_path("USERNET.XXX");
    write_file(path, original);
    savestr(board.usernet_file, path);
    savestr(board.node_number, k == 0 ? std::string() : std::to_string(k));
    board.multi_node = true;
    const int fd_mark = lowest_free_fd();

    const bool fits = original.size() >= 6 && word_at(original, 2) >= k &&
                      word_at(original, 4) == node_record_size;
    if (!run_guarded([&] { update_node_status(letter, name, city, activity); })) end_must_be({});
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    const std::string after = read_file(path);
    if (k == 0) {
        FUZZ_CHECK(after == original);
    } else {
        FUZZ_CHECK(after.size() >= 6);
        const uint16_t count = word_at(after, 2);
        FUZZ_CHECK(word_at(after, 4) == node_record_size);
        FUZZ_CHECK(count >= k);
        if (!fits) {
            FUZZ_CHECK(word_at(after, 0) == usernet_version);
            FUZZ_CHECK(count == (k + 9) / 10 * 10);
        }
        const size_t map = usernet_bitmap_size(count);
        const size_t offset = 6 + 2 * map + size_t(k - 1) * node_record_size;
        const size_t bit_at = 6 + map + (k - 1) / 8;
        FUZZ_CHECK(after.size() >= offset + node_record_size);
        node_record rec;
        std::memcpy(&rec, after.data() + offset, sizeof rec);
        if (letter != no_status_yet) FUZZ_CHECK(rec.status == letter);
        expect_field(rec.caller_name, name);
        expect_field(rec.city, city);
        expect_field(rec.activity, activity);
        const bool bit_readable = !fits || original.size() > bit_at;
        if (letter != no_status_yet && bit_readable)
            FUZZ_CHECK(((uint8_t(after[bit_at]) >> ((k - 1) % 8)) & 1) == (letter != 0 ? 1 : 0));
        if (fits) {
            FUZZ_CHECK(after.size() == (original.size() > offset + node_record_size
                                            ? original.size()
                                            : offset + node_record_size));
            for (size_t i = 0; i < original.size(); ++i) {
                if ((i >= offset && i < offset + node_record_size) || i == bit_at) continue;
                FUZZ_CHECK(after[i] == original[i]);
            }
        } else {
            const size_t built = 6 + 2 * map + size_t(count) * node_record_size;
            for (size_t i = 6; i < built; ++i) {
                if ((i >= offset && i < offset + node_record_size) || i == bit_at) continue;
                FUZZ_CHECK(after[i] == 0);
            }
        }
    }

    if (!run_guarded([] { show_who_list(); })) end_must_be({});
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    FUZZ_CHECK(read_file(path) == after);
    check_screen();
    return 0;
}
