// The output core: every character the door shows leaves through put_text,
// which fans it out to the caller's line, the debug log, the printer and the
// local screen, keeps the current screen line, and polls the local keyboard.
// Text whose macros may act goes out through term/prompt, above it.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/io.h"
#include "sys/str.h"

namespace mardux {

// The central output routine: no translation, no macros.
void put_text(std::string_view s);
void put_char(char c);
// Waits for room for the caller, checks carrier, puts CR LF and counts the line.
void new_line();
// The translation hook: with ZULTRNS on, a text of three characters or more
// is first shown in braces on a line of its own.
void trace_text(std::string_view s);
// The translation hook, then put_text.
void show_text(std::string_view s);
void show_line(std::string_view s);
// The translation hook, macro substitution, then put_text, for a text the
// door writes itself whose macros are colours and values: one that acted
// would not be carried out. Text that may hold a caller's or a file's words
// goes through show_macro_text (term/prompt).
void show_door_text(std::string_view s);
void ring_bell();
void put_spaces(uint8_t n);
void put_space();
// Blanks the current screen line (n extra blanks without graphics), then the default colour.
void erase_line(uint8_t n);
// put_text of the board's default colour (nothing without graphics).
void send_default_colour();
// put_text of "\033[K", whatever the graphics.
void clear_to_eol();
// Prints s on printer_port one character at a time; a time-out stops printing.
void print_text(std::string_view s);

}  // namespace mardux
