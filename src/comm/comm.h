// The communication operations: the only way any module reaches the caller's
// line. Each routes to the FOSSIL layer or the UART driver by use_fossil.
#pragma once

#include <cstdint>
#include <string_view>

namespace mardux {

void comm_open();
void comm_close();
// Between comm_open and comm_close: the caller's line exists to be watched
// (with or without a port).
bool comm_is_open();
void comm_send(std::string_view s);
bool comm_char_ready();
char comm_read_char();
// Takes up to `max` of the characters already received, as comm_read_char
// delivers them, without a look at the line (comm_char_ready has just
// looked), and stops before the first that is no ordinary typing
// (pc::typing_code), which stays.
int comm_take_typing(uint8_t* to, int max);
bool comm_carrier();
void comm_drain();
void comm_set_xoff(bool on);
void comm_lower_dtr();
void comm_raise_dtr();

}  // namespace mardux
