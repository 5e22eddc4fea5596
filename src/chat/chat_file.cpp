// Appends, reads and renders the records of the chat exchange file. Appenders
// take a lock on one byte far past any real end of the file, so two nodes
// typing at the same instant append one after the other; readers take only
// whole records and need no lock. The file starts afresh under that lock when
// it would pass its size; appenders and readers that meet the old one's
// closing mark go on in the new one.
#include "chat/chat_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/console.h"
#include "comm/key_codes.h"
#include "comm/key_input.h"
#include "door/node_status.h"
#include "platform/charset.h"
#include "platform/files.h"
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

// One of the chat's file names, in the chat file's directory.
path_str chat_path(const chat_session& s, const char* name) {
    path_str path = s.chat_dir;
    path += name;
    return path;
}

// The file a name leads to, asked through an open of it: a network file
// system answers an open from the server (close-to-open), where a plain look
// at the name may come from the client's cache of names for a while.
pc::file_identity opened_identity(std::string_view name) {
    const pc::dos_call opened = pc::file_open(name, 0);
    if (!opened.ok()) return {};
    const pc::file_identity id = pc::handle_identity(int(opened.value));
    pc::file_close(int(opened.value));
    return id;
}

// The first mark past `pos`.
int32_t next_mark(int32_t pos) {
    const int32_t mark = pos - pos % chat_mark_span + 2;
    return mark > pos ? mark : mark + chat_mark_span;
}

// Moves the end of a chat file that has started afresh from `at` on to its
// next mark, with records of code 0: any node that appends or reads there
// looks for the new file. A torn last byte is cut first, or it would make a
// record of node 0. The write is also the old file's last event for the nodes
// whose watch is on it: it comes after the new file has its name.
void close_off(int16_t handle, int32_t at, int32_t end) {
    uint8_t none = 0;
    if (end != at) {
        dos_lseek(handle, at, 0);
        if (dos_tell() == at) dos_write(handle, &none, 0);
    }
    const int32_t mark = next_mark(at);
    dos_lseek(handle, mark, 0);
    // A write of no bytes cuts (here: extends) the file at the position.
    if (dos_tell() == mark) dos_write(handle, &none, 0);
}

// The file that appends go on to when the one `handle` holds (its end at
// `at`, `end` before a torn byte) is no longer the chat file by that name, or
// when `start_afresh` (under the lock, the append would pass the size) and it
// still is: then this node moves it aside and starts the new one. -1 when the
// append stays where it is.
int16_t newer_chat_file(const chat_session& s, int16_t handle, int32_t at, int32_t end,
                        bool start_afresh) {
    const pc::file_identity mine = pc::handle_identity(handle);
    if (!mine.known) return -1;
    const path_str name = chat_path(s, chat_file_name);
    if (pc::same_file(mine, opened_identity(name.view()))) {
        if (!start_afresh) return -1;
        // The rename replaces the generation kept before; a handle still on it
        // reads on. A file that cannot be moved aside goes on growing.
        const path_str aside = chat_path(s, chat_aside_name);
        if (!pc::file_rename_over(name.view(), aside.view()).ok()) return -1;
        const int16_t fresh = open_chat_file(s);
        if (fresh == -1) {
            pc::file_rename(aside.view(), name.view());
            return -1;
        }
        close_off(handle, at, end);
        return fresh;
    }
    // Another node started it afresh: the file is the one moved aside, or has
    // no name left (a later start afresh replaced it). A name that leads
    // elsewhere for another reason (a handle on a chat file in some other
    // directory) is not followed.
    if (mine.links != 0 &&
        !pc::same_file(mine, opened_identity(chat_path(s, chat_aside_name).view())))
        return -1;
    // It was closed off, unless the node that moved it aside ended first.
    if (!chat_on_mark(at)) close_off(handle, at, end);
    // The new file, or none yet: the node moving a file aside holds the lock
    // of that one, not of this, and may not have made the new one. Whichever
    // of the two makes it, the other opens it.
    return open_chat_file(s);
}

}  // namespace

int16_t open_chat_file(const chat_session& s) {
    const path_str name = chat_path(s, chat_file_name);
    if (dos_exists(name.view())) return dos_open(name.view(), 2);
    const pc::dos_call made = pc::file_create_new(name.view());
    if (made.ok()) return int16_t(made.value);
    // Another node made it a moment before.
    if (made.error == pc::dos_file_exists) return dos_open(name.view(), 2);
    // The file layer's create tells the sysop why it fails.
    return dos_create(name.view());
}

void close_chat_files(chat_session& s) {
    if (s.next_handle != -1) dos_close(s.next_handle);
    if (s.chat_handle != -1) dos_close(s.chat_handle);
    s.next_handle = s.chat_handle = -1;
}

void append_chat_codes(chat_session& s, std::span<const uint8_t> codes, uint8_t node) {
    if (codes.empty()) return;
    if (codes.size() > size_t(chat_batch_max)) codes = codes.first(size_t(chat_batch_max));
    uint8_t records[2 * chat_batch_max];
    for (size_t i = 0; i < codes.size(); ++i) {
        records[2 * i] = codes[i];
        records[2 * i + 1] = node;
    }
    const uint16_t bytes = uint16_t(2 * codes.size());
    // The file is read to its end, these records included, and the events of
    // this append are read under its lock.
    bool seen = false;
    // A file that started afresh sends the append on to the new one; a few
    // moves at most, so files that come and go meanwhile never hold it long.
    for (int moves = 0;; ++moves) {
        const int16_t h = s.next_handle != -1 ? s.next_handle : s.chat_handle;
        bool locked = lock_region(h, append_lock_offset, 1);
        dos_lseek(h, 0, 2);
        const int32_t end = dos_tell();
        // An odd length is a record torn by a writer that died mid-append; the
        // new records take its place so every record stays on an even offset.
        const int32_t at = end & ~int32_t(1);
        // The size comes from the seek: only past the size or on a mark is
        // the file's name looked at.
        const bool too_big = at + bytes > s.chat_size;
        if (at > 0 && moves < 3 && (too_big || chat_on_mark(at))) {
            const int16_t fresh = newer_chat_file(s, h, at, end, too_big && locked);
            if (fresh != -1) {
                if (locked) unlock_region(h, append_lock_offset, 1);
                if (h == s.next_handle) dos_close(h);
                s.next_handle = fresh;
                continue;
            }
        }
        if (at != end && end > 0) dos_lseek(h, at, 0);
        // After a failed seek the handle stands anywhere, perhaps on records that
        // others still read: the keys are lost rather than written there.
        if (end >= 0 && dos_tell() == at) {
            dos_write(h, records, bytes);
            const int32_t stored =
                file_layer.write_was_short ? (dos_ax() > 0 ? dos_ax() : 0) : bytes;
            // Readers take whole records only, so cutting a torn last byte takes
            // nothing away that a node may have read.
            if (stored % 2 != 0) {
                dos_lseek(h, at + stored - 1, 0);
                // A write of no bytes cuts the file at the position.
                if (dos_tell() == at + stored - 1) dos_write(h, records, 0);
            }
            // This node's own records, right where it reads next, are read already:
            // the chat skips them. Only under the lock is nothing of another node's
            // between them.
            if (locked && h == s.chat_handle && at == s.read_pos && node == s.own_node) {
                s.read_pos = at + (stored & ~1);
                // Then the whole file is read, and the events there now are
                // this append's and those of appends before it: read while the
                // lock keeps others from appending, they send no pass to read
                // the file again for nothing.
                seen = stored == bytes && s.next_handle == -1;
                if (seen) pc::wait_read_file_events_seen(s.watch_id);
            }
        }
        if (locked) unlock_region(h, append_lock_offset, 1);
        break;
    }
    // The append raised a file event of its own, and others' appends raise theirs: read now,
    // they do not end the next wait at once, and the watch reports the change for the next
    // pass to read the file to its end, as it would after that wait.
    if (!seen) pc::wait_read_file_events();
}

namespace {

// Moves reading on from the chat file read to its end to the one after it,
// when it has started afresh; false when it has not (it is still the file by
// the name, or no file has the name for the moment).
bool read_newer_file(chat_session& s) {
    const pc::file_identity mine = pc::handle_identity(s.chat_handle);
    if (!mine.known) return false;
    // The file was moved aside, or has no name left (a later start afresh
    // replaced it); or this node appends to a newer one already. A file still
    // by the name, or one by no name of this chat's, is read on.
    const path_str aside_name = chat_path(s, chat_aside_name);
    const pc::file_identity aside = opened_identity(aside_name.view());
    const bool moved_aside = pc::same_file(aside, mine);
    if (s.next_handle == -1 && !moved_aside && mine.links != 0) return false;
    const path_str name = chat_path(s, chat_file_name);
    const pc::file_identity newest =
        s.next_handle != -1 ? pc::handle_identity(s.next_handle) : opened_identity(name.view());
    if (pc::same_file(mine, newest)) return false;
    // The generation moved aside, when it is neither this one nor the newest,
    // started afresh while this node slept through it: it comes first. An
    // older one (this node's file was taken away by hand) does not.
    int16_t next = -1;
    if (!moved_aside && aside.known && !pc::same_file(aside, newest) &&
        aside.modified_ns >= mine.modified_ns)
        next = dos_open(aside_name.view(), 2);
    if (next == -1 && s.next_handle != -1) {
        next = s.next_handle;
        s.next_handle = -1;
    }
    // The newest by the name; made when the node moving this one aside has not
    // made it yet.
    if (next == -1) next = open_chat_file(s);
    if (next == -1) return false;
    dos_close(s.chat_handle);
    s.chat_handle = next;
    s.read_pos = 0;
    ++s.files_followed;
    // The watch is on the file the name led to: it follows the name, before
    // the new file is read, so no append to it goes unseen.
    if (s.watch_id != -1) {
        pc::wait_unwatch(s.watch_id);
        s.watch_id = pc::wait_watch_file(name.view());
    }
    return true;
}

}  // namespace

int read_chat_records(chat_session& s, uint8_t (&records)[2 * chat_batch_max]) {
    if (s.read_pos < 0) {
        // The end was not found when the chat began: reading starts where it is now.
        dos_lseek(s.chat_handle, 0, 2);
        if (dos_tell() >= 0) s.read_pos = dos_tell() & ~int32_t(1);
        return 0;
    }
    int count = 0;
    for (int files = 0; count < chat_batch_max; ++files) {
        dos_lseek(s.chat_handle, s.read_pos, 0);
        if (dos_tell() != s.read_pos) return count;
        const uint16_t room = uint16_t(2 * (chat_batch_max - count));
        const int32_t got = dos_read(s.chat_handle, records + 2 * count, room);
        // A record being written (an odd count) is read whole on a later pass.
        if (got < 2) {
            if (got != 0) return count;
        } else {
            count += int(got / 2);
            s.read_pos += 2 * int32_t(got / 2);
        }
        // A record of code 0 from node 0 is one of the closing records, which
        // reach the next mark where the file ends: the rest of them is passed
        // over, not read. One that is not (a hole a crash left in the file)
        // is read as any record, so what follows it is never skipped.
        bool closing = got >= 2 && records[2 * count - 2] == 0 && records[2 * count - 1] == 0;
        if (closing) {
            const int32_t mark = next_mark(s.read_pos - 2);
            dos_lseek(s.chat_handle, 0, 2);
            closing = dos_tell() == mark;
            if (closing) s.read_pos = mark;
        }
        // Only the end of a file, on its closing mark (or once this node
        // appends to a newer one), can be followed by another file.
        if (got % 2 != 0 || (got == room && !closing) || files == 3) return count;
        if (s.next_handle == -1 && !chat_on_mark(s.read_pos)) return count;
        if (!read_newer_file(s)) return count;
    }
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
            for (;;) {
                // Printable ASCII many at a time; the rest of the plain codes one by one.
                n += pc::byte_run_within<0x20, 0x7E>(&codes[i + n], room - n);
                if (n == room || !plain_code(codes[i + n])) break;
                ++n;
            }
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
