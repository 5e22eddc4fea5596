// The chat loop works in passes: each shows the records that other nodes
// appended since the last pass, read in one go, then takes the keys that wait,
// sends them in one append and shows them. A pass that finds neither sleeps in the idle
// wait until a key, a caller byte, an append to the watched chat file, a
// hang-up, or the key wait's next piece of housekeeping.
#include "chat/chat_session.h"

#include <algorithm>
#include <cstring>

#include "chat/call_node.h"
#include "chat/chat_file.h"
#include "chat/chat_limits.h"
#include "comm/console.h"
#include "comm/key_codes.h"
#include "comm/key_input.h"
#include "door/node_status.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "state/board.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/region_lock.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/output.h"
#include "term/prompt.h"

namespace quorvil {

using namespace mardux;

namespace {

// Withdraws a chat request left for this node while it chatted: the partner
// word of its own record goes back to 0, under the record's lock, which the
// inviting node takes too. A seek that fails leaves the record alone: what
// stands at the handle's position is another node's record.
void restore_own_record(chat_session& s) {
    if (s.own_node < 1 || s.own_node > this_node.usernet_header.node_count.get()) return;
    int32_t offset = node_record_offset(uint16_t(s.own_node));
    bool locked = lock_region(s.usernet_handle, offset, node_record_size);
    node_record rec = {};
    dos_lseek(s.usernet_handle, offset, 0);
    if (dos_tell() == offset &&
        dos_read(s.usernet_handle, &rec, sizeof rec) == int16_t(sizeof rec)) {
        rec.partner_node = 0;
        dos_lseek(s.usernet_handle, offset, 0);
        if (dos_tell() == offset) dos_write(s.usernet_handle, &rec, sizeof rec);
    }
    if (locked) unlock_region(s.usernet_handle, offset, node_record_size);
}

// What a typed key sends to the other nodes: letters, line drawing, Enter and
// backspace as they are, Control-Q as the departure code (its own code), Tab
// as a blank. Other control codes would act on the other callers' terminals,
// and 255 is the key wait's "no key" after a sysop key: they send nothing (0).
uint8_t typed_code(uint8_t key) {
    if (key == tab_key) return ' ';
    if (key == backspace_key || key == enter_key) return key;
    if (key == control_q) return code_left;
    if (key < 32 || key == no_key_code) return 0;
    return key;
}

// This node's number from its text: digits only (blanks around them aside),
// 1 to 255; 0 for anything else.
int16_t chat_node_number(std::string_view text) {
    while (!text.empty() && uint8_t(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    if (text.empty() || text.size() > 3) return 0;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 255 ? int16_t(n) : 0;
}

void show_chatting(chat_session& s) {
    show_macro_line("$DEFAULT$<chatting>");
    s.last_speaker = 0;
}

// Shows one of this caller's codes.
void show_own_code(chat_session& s, uint8_t code) {
    show_chat_codes(s, std::span<const uint8_t>(&code, 1), uint8_t(s.own_node));
}

// The codes this caller typed that are neither sent nor shown yet.
struct typed_codes {
    uint8_t codes[chat_batch_max];
    int count = 0;
};

// Sends the typed codes to the other nodes in one append, then shows them
// here: the other nodes need not wait while this node draws them.
void send_typed(chat_session& s, typed_codes& typed) {
    const std::span<const uint8_t> codes(typed.codes, size_t(typed.count));
    append_chat_codes(s, codes, uint8_t(s.own_node));
    show_chat_codes(s, codes, uint8_t(s.own_node));
    typed.count = 0;
}

// Shows what the other nodes appended since the last pass, read in one go
// (this node's own records, which come back, are skipped). The file is read
// when more records may wait than the last read took, or when the watch saw
// it change. Returns the number of records read: a full batch means more may
// be waiting.
int show_new_records(chat_session& s, bool more_waiting) {
    if (!more_waiting && !pc::wait_watch_changed(s.watch_id)) return 0;
    uint8_t records[2 * chat_batch_max];
    const int count = read_chat_records(s, records);
    if (count == 0) return 0;
    uint8_t codes[chat_batch_max];
    // Most reads hold one other node's codes only, shown together. The codes
    // are taken out of all records and the nodes compared in one pass without
    // an early exit, which the compiler does many records at a time.
    const uint8_t first = records[1];
    uint8_t differ = 0;
    for (int i = 0; i < count; ++i) {
        codes[i] = records[2 * i];
        differ |= uint8_t((records[2 * i + 1] ^ first) | (records[2 * i] == 0));
    }
    if (differ == 0 && first != s.own_node) {
        show_chat_codes(s, std::span<const uint8_t>(codes, size_t(count)), first);
        return count;
    }
    // Else the codes of one node in a row are shown together.
    size_t taken = 0;
    uint8_t speaker = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t code = records[2 * i];
        const uint8_t node = records[2 * i + 1];
        if (code == 0 || node == s.own_node) continue;
        if (taken > 0 && node != speaker) {
            show_chat_codes(s, std::span<const uint8_t>(codes, taken), speaker);
            taken = 0;
        }
        speaker = node;
        codes[taken++] = code;
    }
    if (taken > 0) show_chat_codes(s, std::span<const uint8_t>(codes, taken), speaker);
    return count;
}

enum class keys_taken { none, some, left, held };

// A key waits that does not come from the caller's line: the sysop's (the
// local keyboard) or the program's own. The pace leaves those alone.
bool unpaced_key_waiting() {
    return !io.pending_keys.empty() || console_key_pressed();
}

// Takes the keys that wait now, in the order typed, and sends and shows what
// they type in one go: before a chat command among them acts, and at the end.
// No key waits for more to come, and the others see text and departure in
// the order typed. The caller's line gives no more than the pace allows
// (held: keys wait there that it does not allow yet).
keys_taken take_keys(chat_session& s) {
    typed_codes typed;
    keys_taken taken = keys_taken::none;
    // What the pace lets the line give in this pass; counted at its first key.
    int32_t line_room = -1;
    while (typed.count < chat_batch_max && key_available()) {
        if (line_room < 0) {
            pace_refill(s.pace, pc::ms_since_midnight());
            line_room = pace_room(s.pace);
        }
        // The key wait and the typing runs take these before the line's.
        const bool unpaced = unpaced_key_waiting();
        if (line_room == 0 && !unpaced) {
            if (taken == keys_taken::none) taken = keys_taken::held;
            break;
        }
        taken = keys_taken::some;
        // Ordinary typing that waits is taken in one go, any other key alone.
        uint8_t keys[chat_batch_max];
        int n = line_room == 0
                    ? 0
                    : take_typed_keys(keys, std::min(chat_batch_max - typed.count, int(line_room)));
        if (n == 0) {
            keys[0] = wait_key();
            n = 1;
        }
        if (!unpaced) {
            pace_spend(s.pace, n);
            line_room = std::max(0, line_room - n);
        }
        for (int i = 0; i < n; ++i) {
            // Printable ASCII sends itself: a run of it is taken whole.
            const int plain = int(pc::byte_run_within<0x20, 0x7E>(keys + i, size_t(n - i)));
            if (plain > 0) {
                std::memcpy(typed.codes + typed.count, keys + i, size_t(plain));
                typed.count += plain;
                i += plain - 1;
                continue;
            }
            const uint8_t key = keys[i];
            if (key == control_c || key == control_w) {
                send_typed(s, typed);
                if (key == control_c)
                    call_node(s);
                else
                    show_who_list();
                show_chatting(s);
                continue;
            }
            const uint8_t code =
                key == escape_key || key == lost_key_code ? code_left : typed_code(key);
            if (code == 0) continue;
            typed.codes[typed.count++] = code;
            if (code == code_left) {
                send_typed(s, typed);
                return keys_taken::left;
            }
        }
    }
    send_typed(s, typed);
    return taken;
}

}  // namespace

void run_chat() {
    chat_session s;
    // The chat record holds the node in one byte: a number outside 1 to 255
    // would chat as another node, so the chat does not start.
    s.own_node = chat_node_number(heap_view(board.node_number));
    if (s.own_node == 0) {
        str<20> shown = heap_view(board.node_number);
        log_event("Node number (" + shown + ") is not 1 to 255: no chat", true);
        return;
    }
    s.last_speaker = 0;

    s.usernet_handle = dos_open(heap_view(board.usernet_file), 2);
    if (s.usernet_handle == -1) {
        show_line("Cannot open USERNET file!");
        return;
    }
    if (dos_read(s.usernet_handle, &this_node.usernet_header, sizeof this_node.usernet_header) !=
        int16_t(sizeof this_node.usernet_header))
        this_node.usernet_header = {};

    s.chat_handle = open_chat_file(s);
    if (s.chat_handle == -1) {
        show_line("Cannot open CHATFILE!");
        dos_close(s.usernet_handle);
        return;
    }
    dos_lseek(s.chat_handle, 0, 2);
    // A torn last record (odd length) is replaced by the next append, so
    // reading starts on the even offset below it.
    s.read_pos = dos_tell() & ~int32_t(1);
    s.watch_id = pc::wait_watch_file(chat_file_name);
    const chat_limits limits = chat_limits_from_environment();
    s.pace = limits.pace;
    s.chat_size = limits.chat_size;

    chat_loop(s);

    restore_own_record(s);
    if (s.watch_id != -1) pc::wait_unwatch(s.watch_id);
    dos_close(s.usernet_handle);
    close_chat_files(s);
}

void chat_loop(chat_session& s) {
    show_macro_line("$YELLOW$Press Control-Q to Quit chat and return to BBS.");
    show_line("Press Control-W to see Who is on other nodes.");
    show_line("Press Control-C to Call another node into chat.");
    if (!session.graphics_on)
        show_line("You will get better results if you run this DOOR with GRAPHICS turned on!");
    uint8_t own = uint8_t(s.own_node);
    append_chat_code(s, code_entered, own);
    show_own_code(s, code_entered);
    show_chatting(s);

    bool more_waiting = false;
    for (;;) {
        // Chat output never runs into a More prompt.
        reset_line_count();
        time_warning();
        // A read that took less than a batch found the end of the file: what
        // comes later ends the idle wait, so the next pass need not look first.
        more_waiting = show_new_records(s, more_waiting) == chat_batch_max;
        const keys_taken taken = take_keys(s);
        if (taken == keys_taken::left) return;
        if (session.session_ended) {
            append_chat_code(s, code_left, own);
            show_own_code(s, code_left);
            return;
        }
        if (taken == keys_taken::some) continue;
        // Nobody typed: time limits and inactivity run as in a key wait.
        const int32_t due_ms = idle_checks();
        if (more_waiting || session.session_ended) continue;
        // The caller types faster than the pace: the line's keys wait unread
        // until the allowance has refilled, while the wait still ends for the
        // sysop's keys, other nodes' records and a hang-up.
        if (taken == keys_taken::held && !unpaced_key_waiting()) {
            pc::idle_wait(int(std::min(due_ms, std::max(pace_wait_ms(s.pace), int32_t(1)))));
            continue;
        }
        // What idle_checks showed ran the drivers' service steps, which may have
        // taken a key off its descriptor: the wait would not see it come.
        // key_available looks at the line last.
        if (!key_available()) pc::idle_wait(int(due_ms));
    }
}

}  // namespace quorvil
