// Many nodes on one chat exchange file at once, through the door's own operations: an
// appender writes COUNT records with append_chat_code as fast as it can, a reader follows
// the file with read_chat_records and checks each node's sequence as the records arrive.
// Both open the file as the chat door does and start together when told "go" on stdin.
//
//   chat_append_stress append FILE NODE COUNT   records (1 + i mod 255, NODE), i = 0..COUNT-1
//   chat_append_stress read FILE STOPFILE       until STOPFILE exists and the file is read
//
// Each prints "ready" once its file is open and waits for a line on standard input. The
// appender ends with "appended NODE COUNT"; the reader prints "read N", one "node K: C"
// line per node seen, and "error: ..." for every record out of sequence (at most 20).
#include <array>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "chat/chat_file.h"
#include "chat/chat_session.h"
#include "platform/wait.h"
#include "sys/dos_file.h"
#include "sys/utils.h"

namespace {

constexpr int exit_usage = 2;
constexpr int max_errors_shown = 20;

// The code of a node's record number i: 1 to 255, never 0.
uint8_t sequence_code(int32_t i) {
    return uint8_t(1 + i % 255);
}

bool parse_number(std::string_view text, int32_t lo, int32_t hi, int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= lo && value <= hi;
}

int usage() {
    std::cerr << "usage: chat_append_stress append FILE NODE COUNT\n"
                 "       chat_append_stress read FILE STOPFILE\n";
    return exit_usage;
}

// Opens the chat file as the chat door does: read/write when it exists, else created.
int16_t open_chat_file(std::string_view name) {
    using namespace mardux;
    if (dos_exists(name)) return dos_open(name, 2);
    return dos_create(name);
}

void wait_for_go() {
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

int run_append(std::string_view file, int32_t node, int32_t count) {
    quorvil::chat_session s;
    s.own_node = int16_t(node);
    s.chat_handle = open_chat_file(file);
    if (s.chat_handle == -1) {
        std::cerr << "cannot open " << file << "\n";
        return 1;
    }
    wait_for_go();
    for (int32_t i = 0; i < count; ++i)
        quorvil::append_chat_code(s, sequence_code(i), uint8_t(node));
    mardux::dos_close(s.chat_handle);
    std::cout << "appended " << node << " " << count << std::endl;
    return 0;
}

int run_read(std::string_view file, std::string_view stop_file) {
    quorvil::chat_session s;
    s.chat_handle = open_chat_file(file);
    if (s.chat_handle == -1) {
        std::cerr << "cannot open " << file << "\n";
        return 1;
    }
    s.watch_id = pc::wait_watch_file(file);
    wait_for_go();
    std::array<int32_t, 256> seen = {};
    int32_t total = 0;
    int errors = 0;
    bool stopping = false;
    uint8_t records[2 * quorvil::chat_batch_max];
    for (;;) {
        const int count = quorvil::read_chat_records(s, records);
        if (count == 0) {
            // The stop file appears after every appender has ended: one more pass
            // over the file then finds whatever was still unread.
            if (stopping) break;
            if (mardux::dos_exists(stop_file)) {
                stopping = true;
                continue;
            }
            mardux::give_up_time_slice();
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t code = records[2 * i];
            const uint8_t node = records[2 * i + 1];
            ++total;
            uint8_t want = sequence_code(seen[node]);
            if (code != want && errors++ < max_errors_shown)
                std::cout << "error: record " << total << " at " << s.read_pos - 2 * (count - i)
                          << ": node " << int(node) << " code " << int(code) << ", expected "
                          << int(want) << std::endl;
            ++seen[node];
        }
    }
    if (s.watch_id != -1) pc::wait_unwatch(s.watch_id);
    mardux::dos_close(s.chat_handle);
    std::cout << "read " << total << "\n";
    for (int k = 0; k < 256; ++k)
        if (seen[size_t(k)] != 0) std::cout << "node " << k << ": " << seen[size_t(k)] << "\n";
    std::cout << std::flush;
    return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    mardux::dos_file_init();
    if (argc < 2) return usage();
    std::string_view mode = argv[1];
    if (mode == "append" && argc == 5) {
        int32_t node = 0;
        int32_t count = 0;
        if (!parse_number(argv[3], 1, 255, node) || !parse_number(argv[4], 0, 1000000, count))
            return usage();
        return run_append(argv[2], node, count);
    }
    if (mode == "read" && argc == 4) return run_read(argv[2], argv[3]);
    return usage();
}
