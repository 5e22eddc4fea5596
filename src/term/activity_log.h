// The door's activity log: lines of exactly 62 characters and CR LF appended
// to PCBoard's caller log, and events shown to the caller in white and logged.
#pragma once

#include <string_view>

namespace mardux {

// Expands macros (carrying out the acting ones), prints while the printer flag
// is on, appends to the caller log.
void log_line(std::string_view text);
// Shows "$WHITE$" + text when `show`, then logs six blanks + text.
void log_event(std::string_view text, bool show);
// The end of a session under the caller: a new line, then the reason as an event.
void log_session_lost(std::string_view reason);

}  // namespace mardux
