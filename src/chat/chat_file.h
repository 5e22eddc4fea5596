// The chat exchange file: two-byte records (code, node) appended by every node
// and read by every node from its own position, rendered in the node's colour
// with word wrap. Code 1 announces an entry, 17 a departure.
#pragma once

#include <cstdint>
#include <string_view>

#include "chat/chat_session.h"

namespace quorvil {

constexpr uint8_t code_entered = 1;
constexpr uint8_t code_left = 17;

// The last code shown, from any node; '?' at start.
extern uint8_t prev_code;

// Appends one record at the end of the file; appends of nodes typing at the
// same instant are held apart so no record is lost, torn or misaligned.
void append_chat_code(chat_session& s, uint8_t code, uint8_t node);
// Reads the record at read_pos: its code, or 0 when there is no whole record yet.
uint8_t read_chat_code(chat_session& s, uint8_t& node);
// Renders one code as coming from `node` to the caller and the local screen.
void show_chat_code(chat_session& s, uint8_t code, uint8_t node);
// The announcement line for codes 1 and 17, named from the node's record.
void announce_node(chat_session& s, std::string_view text, uint8_t node);

}  // namespace quorvil
