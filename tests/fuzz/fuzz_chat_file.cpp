// The chat exchange file: the input is QUORVIL.CHT, read from its start by
// node 5 of a ten-node board as the chat loop reads it (other nodes' records
// shown, its own skipped), graphics on when the file's length is 2 or 3 mod 4.
// Every record read is a whole 2-byte record of the file at an even position,
// the reader stops at the last whole record, the rendering keeps the cursor in
// the caller window and off the status rows; then one append takes the place
// of a torn last byte with two records, which the node counts as read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chat/chat_file.h"
#include "chat/chat_session.h"
#include "door/node_status.h"
#include "fuzz_support.h"
#include "state/board.h"
#include "state/node.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/memory.h"

using namespace mardux;
using namespace mardux::fuzzing;
using quorvil::chat_session;

namespace {

constexpr uint16_t board_nodes = 10;
constexpr uint8_t own_node = 5;

// A node status file for ten nodes with callers on nodes 1, 3, 5 and 8.
std::string usernet_image() {
    const size_t bitmap = (board_nodes + 7) / 8;
    const size_t first = 6 + 2 * bitmap;
    std::string image(first + board_nodes * node_record_size, '\0');
    image[0] = char(usernet_version);
    image[2] = char(board_nodes);
    image[4] = char(node_record_size);
    const char* names[board_nodes] = {"ADA SYSOP", nullptr, "JOHN DOE", nullptr, "NODE FIVE",
                                      nullptr,     nullptr, "MARY SUE", nullptr, nullptr};
    for (uint16_t k = 0; k < board_nodes; ++k) {
        if (names[k] == nullptr) continue;
        size_t r = first + k * node_record_size;
        image[r] = 'N';
        image.replace(r + 4, std::string(names[k]).size(), names[k]);
        image[6 + bitmap + k / 8] = char(uint8_t(image[6 + bitmap + k / 8]) | (1u << (k % 8)));
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    const std::string chat_path = scratch_path(quorvil::chat_file_name);
    const std::string usernet_path = scratch_path("USERNET.XXX");
    const std::string original(reinterpret_cast<const char*>(data), size);
    write_file(chat_path, original);
    static const std::string usernet = usernet_image();
    write_file(usernet_path, usernet);
    board.multi_node = true;
    savestr(board.node_number, "5");
    savestr(board.usernet_file, usernet_path);
    session.graphics_on = size % 4 >= 2;
    const int fd_mark = lowest_free_fd();

    chat_session s;
    s.own_node = own_node;
    s.chat_handle = dos_open(chat_path, 2);
    s.usernet_handle = dos_open(usernet_path, 2);
    FUZZ_CHECK(s.chat_handle != -1 && s.usernet_handle != -1);
    FUZZ_CHECK(dos_read(s.usernet_handle, &this_node.usernet_header,
                        sizeof this_node.usernet_header) == 6);

    const size_t whole = size & ~size_t(1);
    bool ended = !run_guarded([&] {
        uint8_t records[2 * quorvil::chat_batch_max];
        for (;;) {
            const int32_t before = s.read_pos;
            const int count = quorvil::read_chat_records(s, records);
            if (count == 0) {
                FUZZ_CHECK(s.read_pos == before);
                break;
            }
            FUZZ_CHECK(s.read_pos == before + 2 * count);
            FUZZ_CHECK(s.read_pos % 2 == 0 && size_t(s.read_pos) <= size);
            // One read takes every whole record there, up to a batch.
            FUZZ_CHECK(count == quorvil::chat_batch_max || size_t(s.read_pos) == whole);
            for (int i = 0; i < count; ++i) {
                const uint8_t code = records[2 * i];
                const uint8_t node = records[2 * i + 1];
                FUZZ_CHECK(code == uint8_t(original[size_t(before) + 2 * size_t(i)]));
                FUZZ_CHECK(node == uint8_t(original[size_t(before) + 2 * size_t(i) + 1]));
                if (code != 0 && node != own_node) quorvil::show_chat_code(s, code, node);
                check_cursor();
            }
        }
        FUZZ_CHECK(size_t(s.read_pos) == whole);
        check_screen();

        const uint8_t typed[] = {'x', 'y'};
        quorvil::append_chat_codes(s, typed, own_node);
        const std::string after = read_file(chat_path);
        FUZZ_CHECK(after.size() == whole + 4);
        FUZZ_CHECK(after.compare(0, whole, original, 0, whole) == 0);
        FUZZ_CHECK(after.compare(whole, 4, std::string{'x', char(own_node), 'y', char(own_node)}) ==
                   0);
        // The node's own records at its read position count as read.
        FUZZ_CHECK(size_t(s.read_pos) == whole + 4);
        FUZZ_CHECK(quorvil::read_chat_records(s, records) == 0);
    });
    if (ended) end_must_be({});
    dos_close(s.chat_handle);
    dos_close(s.usernet_handle);
    FUZZ_CHECK(lowest_free_fd() == fd_mark);
    return 0;
}
