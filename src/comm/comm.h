// The communication operations: the only way any module reaches the caller's
// line. Each routes to the FOSSIL layer or the UART driver by use_fossil.
#pragma once

#include <string_view>

namespace mardux {

void comm_open();
void comm_close();
void comm_send(std::string_view s);
bool comm_char_ready();
char comm_read_char();
bool comm_carrier();
void comm_drain();
void comm_set_xoff(bool on);
void comm_lower_dtr();
void comm_raise_dtr();

}  // namespace mardux
