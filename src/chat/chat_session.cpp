// The chat loop polls the caller's keys and the chat exchange file; when a
// pass finds neither it gives up the time slice, and the idle wait is woken at
// once by a key or by another node's append to the watched chat file.
#include "chat/chat_session.h"

#include "chat/call_node.h"
#include "chat/chat_file.h"
#include "comm/key_input.h"
#include "door/node_status.h"
#include "door/pcboard_dat.h"
#include "platform/wait.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/fatal.h"
#include "sys/region_lock.h"
#include "sys/utils.h"
#include "term/activity_log.h"
#include "term/line_input.h"
#include "term/output.h"

namespace quorvil {

using namespace mardux;

namespace {

// Withdraws a chat request left for this node while it chatted: the partner
// word of its own record goes back to 0, under the record's lock, which the
// inviting node takes too.
void restore_own_record(chat_session& s) {
    if (s.own_node < 1 || s.own_node > usernet_header.node_count.get()) return;
    int32_t offset = node_record_offset(uint16_t(s.own_node));
    bool locked = lock_region(s.usernet_handle, offset, node_record_size);
    node_record rec = {};
    dos_lseek(s.usernet_handle, offset, 0);
    if (dos_read(s.usernet_handle, &rec, sizeof rec) == int16_t(sizeof rec)) {
        rec.partner_node = 0;
        dos_lseek(s.usernet_handle, offset, 0);
        dos_write(s.usernet_handle, &rec, sizeof rec);
    }
    if (locked) unlock_region(s.usernet_handle, offset, node_record_size);
}

// The longest idle wait while the chat file is watched: another node's
// append, a key, the caller and a hang-up all end the wait at once, so its
// length only bounds how late a change that no watch reports (a write from
// another machine on a network file system) is seen.
constexpr int watched_idle_ms = 100;

// Gives the processor away until something may have changed, or for at most
// `due_ms`, when the key wait's housekeeping is next due.
void idle(const chat_session& s, int32_t due_ms) {
    if (s.watch_id != -1)
        pc::idle_wait(due_ms < watched_idle_ms ? int(due_ms) : watched_idle_ms);
    else
        give_up_time_slice();
}

// What a typed key sends to the other nodes: letters, line drawing, Enter,
// backspace and Control-Q as they are, Tab as a blank. Other control codes
// would act on the other callers' terminals, and 255 is the key wait's "no
// key" after a sysop key: they send nothing (0).
uint8_t typed_code(uint8_t key) {
    if (key == '\t') return ' ';
    if (key == 8 || key == 13 || key == code_left) return key;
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

}  // namespace

void run_chat() {
    chat_session s;
    // The chat record holds the node in one byte: a number outside 1 to 255
    // would chat as another node, so the chat does not start.
    s.own_node = chat_node_number(heap_view(node_number));
    if (s.own_node == 0) {
        str<20> shown = heap_view(node_number);
        log_event("Node number (" + shown + ") is not 1 to 255: no chat", true);
        return;
    }
    s.last_speaker = 0;

    s.usernet_handle = dos_open(heap_view(usernet_file), 2);
    if (s.usernet_handle == -1) {
        show_line("Cannot open USERNET file!");
        return;
    }
    if (dos_read(s.usernet_handle, &usernet_header, sizeof usernet_header) !=
        int16_t(sizeof usernet_header))
        usernet_header = {};

    if (dos_exists(chat_file_name))
        s.chat_handle = dos_open(chat_file_name, 2);
    else
        s.chat_handle = dos_create(chat_file_name);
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

    chat_loop(s);

    restore_own_record(s);
    if (s.watch_id != -1) pc::wait_unwatch(s.watch_id);
    dos_close(s.usernet_handle);
    dos_close(s.chat_handle);
}

void chat_loop(chat_session& s) {
    show_macro_line("$YELLOW$Press Control-Q to Quit chat and return to BBS.");
    show_line("Press Control-W to see Who is on other nodes.");
    show_line("Press Control-C to Call another node into chat.");
    if (!graphics_on)
        show_line("You will get better results if you run this DOOR with GRAPHICS turned on!");
    uint8_t own = uint8_t(s.own_node);
    show_chat_code(s, code_entered, own);
    append_chat_code(s, code_entered, own);
    show_chatting(s);

    for (;;) {
        uint8_t code = 0;
        uint8_t speaker = own;
        while (code == 0) {
            line_count = 0;
            time_warning();
            if (key_available()) {
                speaker = own;
                uint8_t key = wait_key();
                switch (key) {
                    case 27:
                    case lost_key_code:
                        code = code_left;
                        break;
                    case 3:
                        call_node(s);
                        show_chatting(s);
                        break;
                    case 23:
                        show_who_list();
                        show_chatting(s);
                        break;
                    default:
                        code = typed_code(key);
                        break;
                }
            } else if (session_ended) {
                speaker = own;
                code = code_left;
            } else {
                uint8_t node = 0;
                int32_t before = s.read_pos;
                code = read_chat_code(s, node);
                speaker = node;
                if (code != 0 && speaker == own) code = 0;
                if (s.read_pos == before) {
                    // Nothing came: time limits and inactivity run as in a key wait.
                    int32_t due_ms = idle_checks();
                    if (!session_ended) idle(s, due_ms);
                }
            }
        }
        show_chat_code(s, code, speaker);
        if (speaker == own) append_chat_code(s, code, own);
        if (code == code_left && speaker == own) return;
    }
}

}  // namespace quorvil
