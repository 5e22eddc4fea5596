// The chat exchange file: two-byte records (code, node) appended by every node
// and read by every node from its own position, rendered in the node's colour
// with word wrap. Code 1 announces an entry, 17 a departure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "chat/chat_state.h"

namespace quorvil {

// The name of the chat exchange file, in the current (shared) directory.
constexpr const char* chat_file_name = "QUORVIL.CHT";
// Where the chat file goes when it starts afresh: the one older generation
// kept, replaced by the next.
constexpr const char* chat_aside_name = "QUORVIL.CH1";

// A chat file that has started afresh is closed off: its end is moved on to
// the next mark, a size 2 more than a multiple of chat_mark_span past the
// first span (a file of one record is no mark), with records of code 0 from
// node 0, which every node (an older door too) skips. A node that appends or
// reads up to a mark looks whether the file it has open is still the one by
// the name, so a file that started afresh is noticed with no look at the
// name on any other append or read, whatever size each node was set to. A
// reader that meets a closing record passes over the rest to the mark.
constexpr int32_t chat_mark_span = 65536;
constexpr bool chat_on_mark(int32_t pos) {
    return pos > chat_mark_span && pos % chat_mark_span == 2;
}

constexpr uint8_t code_entered = 1;
constexpr uint8_t code_left = 17;

// The colour that starts another node's text, by node number mod 7: red,
// green, yellow, blue, magenta, cyan, then the default (indexes of the kit's
// colour codes, term/colour.h). This node's own text is white.
constexpr int node_colour_index(uint8_t node) {
    constexpr int by_remainder[7] = {1, 2, 3, 4, 5, 6, 8};
    return by_remainder[node % 7];
}

// The last code shown, from any node; '?' at start.
extern uint8_t prev_code;

// The most records one append writes and one read takes.
constexpr int chat_batch_max = 2048;

// Opens the chat file for reading and writing: the one there, or a new empty
// one, never cut (another node may have appended to it a moment before).
// -1 when it can be neither opened nor created.
int16_t open_chat_file(const chat_session& s);
// Closes the chat file's handles.
void close_chat_files(chat_session& s);

// Appends one record (code, node) for each code, in their order, with one
// write at the end of the file (at most chat_batch_max; the rest is dropped).
// Appends of nodes typing at the same instant are held apart so no record is
// lost, torn or misaligned; a write that stores only part of a record (a full
// disk) is cut back to its last whole record, and what did not fit is lost.
// This node's own records, when they land at read_pos, move read_pos past
// them: the chat would only skip them. An append that would take the file
// past chat_size starts it afresh: under the append lock the file is moved
// aside to chat_aside_name, a new one takes its name, the old one is closed
// off to its next mark, and the records go to the new one (next_handle).
void append_chat_codes(chat_session& s, std::span<const uint8_t> codes, uint8_t node);
inline void append_chat_code(chat_session& s, uint8_t code, uint8_t node) {
    append_chat_codes(s, std::span<const uint8_t>(&code, 1), node);
}
// Reads, in one read, every whole record from read_pos on (at most
// chat_batch_max) into `records` as pairs of code and node, and moves read_pos
// past them; the number of records read, 0 when no whole record is there yet.
// At the end of a file that has started afresh it goes on at 0 in the newer
// one, in the same call and with a read of its own (first the one moved
// aside, when this node slept through more than one start afresh and that one
// is newer than its own): no record is lost or read twice. The watch
// (watch_id) then follows the name.
int read_chat_records(chat_session& s, uint8_t (&records)[2 * chat_batch_max]);
// Renders one code as coming from `node` to the caller and the local screen.
void show_chat_code(chat_session& s, uint8_t code, uint8_t node);
// Renders codes from `node` as show_chat_code does one after another; a run
// of plain characters goes out as one text.
void show_chat_codes(chat_session& s, std::span<const uint8_t> codes, uint8_t node);
// The announcement line for codes 1 and 17, named from the node's record.
void announce_node(chat_session& s, std::string_view text, uint8_t node);

}  // namespace quorvil
