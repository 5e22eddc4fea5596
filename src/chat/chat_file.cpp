// Appends, reads and renders the records of the chat exchange file. Appenders
// take a lock on one byte far past any real end of the file, so two nodes
// typing at the same instant append one after the other; readers take only
// whole records and need no lock.
#include "chat/chat_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/console.h"
#include "comm/key_codes.h"
#include "comm/key_input.h"
#include "door/node_status.h"
#include "platform/wait.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/region_lock.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/output.h"

namespace quorvil {

using namespace mardux;

uint8_t prev_code = '?';

namespace {

// The byte every appender locks while it appends: beyond any chat file's end,
// so it never covers data that readers read.
constexpr int32_t append_lock_offset = 0x7FFFFFF0;

// The colour that starts a node's text: bright white for this node, the other
// nodes' by node_colour_index.
str<20> node_colour(const chat_session& s, uint8_t node) {
    if (node == s.own_node) return colour_white();
    return colour_by_index(node_colour_index(node));
}

}  // namespace

void append_chat_codes(chat_session& s, std::span<const uint8_t> codes, uint8_t node) {
    if (codes.empty()) return;
    if (codes.size() > size_t(chat_batch_max)) codes = codes.first(size_t(chat_batch_max));
    uint8_t records[2 * chat_batch_max];
    for (size_t i = 0; i < codes.size(); ++i) {
        records[2 * i] = codes[i];
        records[2 * i + 1] = node;
    }
    const uint16_t bytes = uint16_t(2 * codes.size());
    bool locked = lock_region(s.chat_handle, append_lock_offset, 1);
    dos_lseek(s.chat_handle, 0, 2);
    const int32_t end = dos_tell();
    // An odd length is a record torn by a writer that died mid-append; the
    // new records take its place so every record stays on an even offset.
    const int32_t at = end & ~int32_t(1);
    if (at != end && end > 0) dos_lseek(s.chat_handle, at, 0);
    // After a failed seek the handle stands anywhere, perhaps on records that
    // others still read: the keys are lost rather than written there.
    if (end >= 0 && dos_tell() == at) {
        dos_write(s.chat_handle, records, bytes);
        const int32_t stored = file_layer.write_was_short ? (dos_ax() > 0 ? dos_ax() : 0) : bytes;
        // Readers take whole records only, so cutting a torn last byte takes
        // nothing away that a node may have read.
        if (stored % 2 != 0) {
            dos_lseek(s.chat_handle, at + stored - 1, 0);
            // A write of no bytes cuts the file at the position.
            if (dos_tell() == at + stored - 1) dos_write(s.chat_handle, records, 0);
        }
        // This node's own records, right where it reads next, are read already:
        // the chat skips them. Only under the lock is nothing of another node's
        // between them.
        if (locked && at == s.read_pos && node == s.own_node) s.read_pos = at + (stored & ~1);
    }
    if (locked) unlock_region(s.chat_handle, append_lock_offset, 1);
    // The append raised a file event of its own, and others' appends raise theirs: read now,
    // they do not end the next wait at once, and the watch reports the change for the next
    // pass to read the file to its end, as it would after that wait.
    pc::wait_read_file_events();
}

int read_chat_records(chat_session& s, uint8_t (&records)[2 * chat_batch_max]) {
    if (s.read_pos < 0) {
        // The end was not found when the chat began: reading starts where it is now.
        dos_lseek(s.chat_handle, 0, 2);
        if (dos_tell() >= 0) s.read_pos = dos_tell() & ~int32_t(1);
        return 0;
    }
    dos_lseek(s.chat_handle, s.read_pos, 0);
    if (dos_tell() != s.read_pos) return 0;
    const int32_t got = dos_read(s.chat_handle, records, sizeof records);
    // A record being written (an odd count) is read whole on a later pass.
    if (got < 2) return 0;
    const int count = int(got / 2);
    s.read_pos += 2 * count;
    return count;
}

void show_chat_code(chat_session& s, uint8_t code, uint8_t node) {
    // Whoever wrote the record, a control code other than the chat's own
    // (entered, backspace, Enter, left) never reaches a terminal; it still
    // counts as the last code for the word wrap.
    if (code < 32 && code != code_entered && code != backspace_key && code != enter_key &&
        code != code_left) {
        prev_code = code;
        return;
    }
    if (node != s.last_speaker) {
        show_text(node_colour(s, node));
        if (!session.graphics_on && s.last_speaker != 0)
            show_text(std::string(" (") + std::string(int_to_str(node).view()) + ") ");
        s.last_speaker = node;
    }
    switch (code) {
        case code_left:
            announce_node(s, "Exited Chat", node);
            break;
        case code_entered:
            announce_node(s, "Entered Chat", node);
            break;
        case no_key_code:
            break;
        case ' ':
            if (console_where_x() > 78)
                new_line();
            else
                put_space();
            break;
        case backspace_key:
        case delete_key:
            if (console_where_x() > 1) show_text("\b \b");
            break;
        case enter_key:
            new_line();
            break;
        default:
            if ((prev_code == ' ' && console_where_x() > 68) || console_where_x() > 78) new_line();
            put_char(char(code));
            break;
    }
    prev_code = code;
}

namespace {

// A code that only puts its character where the cursor is.
bool plain_code(uint8_t code) {
    return code >= 32 && code != delete_key && code != no_key_code;
}

}  // namespace

void show_chat_codes(chat_session& s, std::span<const uint8_t> codes, uint8_t node) {
    // The run of plain characters not yet sent, and the column the cursor
    // takes once it is: each character moves it one on, and the word wrap
    // starts a new line before it could reach the window's edge.
    char run[255];
    size_t length = 0;
    int x = 0;
    // Whether a plain character joins the run: only what is sent changes that
    // (the speaker, an escape sequence the console is in).
    bool direct = false;
    auto sent = [&] { direct = node == s.last_speaker && !console_in_escape(); };
    sent();
    auto send_run = [&] {
        if (length == 0) return;
        put_text(std::string_view(run, length));
        length = 0;
        sent();
    };
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint8_t code = codes[i];
        // Chat output never runs into a More prompt.
        reset_line_count();
        // A character that an unfinished escape sequence takes does not move the cursor.
        if (!plain_code(code) || !direct) {
            send_run();
            show_chat_code(s, code, node);
            sent();
            continue;
        }
        if (length == 0) x = console_where_x();
        // Up to column 68 no character starts a new line: the plain ones from
        // here to there join the run at once.
        if (x <= 68) {
            const size_t room = std::min({size_t(69 - x), sizeof run - length, codes.size() - i});
            size_t n = 1;
            while (n < room && plain_code(codes[i + n]))
                ++n;
            std::memcpy(run + length, &codes[i], n);
            length += n;
            x += int(n);
            i += n - 1;
            prev_code = codes[i];
            if (length == sizeof run) send_run();
            continue;
        }
        const bool wrap = code == ' ' ? x > 78 : (prev_code == ' ' && x > 68) || x > 78;
        prev_code = code;
        if (wrap) {
            send_run();
            new_line();
            sent();
            x = console_where_x();
            if (code == ' ') continue;  // the line end stands for the blank
        }
        run[length++] = char(code);
        ++x;
        if (length == sizeof run) send_run();
    }
    send_run();
}

void announce_node(chat_session& s, std::string_view text, uint8_t node) {
    node_record rec = {};
    if (node >= 1 && node <= this_node.usernet_header.node_count.get()) {
        dos_lseek(s.usernet_handle, node_record_offset(node), 0);
        if (dos_read(s.usernet_handle, &rec, sizeof rec) != int16_t(sizeof rec)) rec = {};
    }
    new_line();
    std::string line(node_field_text(rec.caller_name, sizeof rec.caller_name));
    line += " on node ";
    line += int_to_str(node).view();
    line += ' ';
    line += text;
    show_line(line);
}

}  // namespace quorvil
