// The output core: every character the door shows leaves through put_text,
// which fans it out to the caller's line, the debug log, the printer and the
// local screen, keeps the current screen line, and polls the local keyboard.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

// Lines since the last pause, and the output state word: 1..page length lines;
// 1000..1999 output stopped; 2000..8000 prompt redraw requested; 9000 Control-K
// abort pending; -30000 non-stop; -10000 during logoff.
extern int16_t line_count;
// Everything put out since the last text that began with a carriage return.
extern str<255> current_line;
// Every piece of output is also printed; a printer time-out turns it off.
extern bool printer_echo;

// The central output routine: no translation, no macros.
void put_text(std::string_view s);
void put_char(char c);
// Waits for room for the caller, checks carrier, puts CR LF and counts the line.
void new_line();
// The translation hook (ZULTRNS trace), then put_text.
void show_text(std::string_view s);
void show_line(std::string_view s);
// The translation hook, macro substitution, then put_text.
void show_macro_text(std::string_view s);
void show_macro_line(std::string_view s);
void ring_bell();
void put_spaces(uint8_t n);
void put_space();
// Blanks the current screen line (n extra blanks without graphics), then the default colour.
void erase_line(uint8_t n);
// Prints s on printer_port one character at a time; a time-out stops printing.
void print_text(std::string_view s);

}  // namespace mardux
