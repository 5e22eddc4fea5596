// Run-time errors and break handling: every unexpected condition (range check,
// unchecked I/O error, heap overflow, division by zero, fatal signals) ends
// the door through the fatal path with its category, text and address.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/str.h"

namespace mardux {

// Ctrl-C and Ctrl-Break harmless, fatal signals made run-time errors, the
// exit handler in place. Called by start-up before the first file is opened.
void install_break_handlers();
// Category + ": " + text, e.g. "FATAL: Range check"; codes without a text in decimal.
str<80> error_text(int16_t code);
// Raises run-time error `code` (201 range check, 203 heap overflow, 200 division by zero, ...).
[[noreturn]] void runtime_error(int16_t code);
// The value if it fits in 16 bits, else the range-check run-time error.
int16_t range_check_i16(int32_t value);

}  // namespace mardux
