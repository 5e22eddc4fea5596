// The bounds that keep one caller from filling the board's disk through the
// chat: the pace at which a caller's typing is taken from the line (an
// allowance that holds a burst and refills at so many characters a second),
// and the size at which the chat file starts afresh. Both are read from the
// environment when a chat begins; the arithmetic here has no clock of its
// own, the chat hands it the time.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvil {

constexpr int32_t default_chat_pace = 2000;              // characters a second
constexpr int32_t default_chat_burst = 16384;            // characters
constexpr int32_t default_chat_size = 64 * 1024 * 1024;  // bytes
// The bounds of the size setting. One append (up to 2048 records, 4 KiB)
// goes whole into the file it starts, so a size below that lets a file pass
// it by one append; the most keeps every position far from the append lock's
// byte and from the 32-bit limit of DOS positions.
constexpr int32_t least_chat_size = 1024;
constexpr int32_t most_chat_size = 1024 * 1024 * 1024;

// How fast the chat takes a caller's typing from the line. The allowance
// holds at most `burst` characters and refills at `per_second`; what the
// caller types faster waits in the caller's stream, unread, so that flow
// control holds the sender back. Written by the pace_ operations only, the
// two settings by the chat's start.
struct typing_pace {
    int32_t per_second = default_chat_pace;  // 0: the line's typing is not paced
    int32_t burst = default_chat_burst;      // 1 or more
    int64_t level = 0;                       // the allowance, in thousandths of a character
    int32_t at_ms = -1;                      // the clock when `level` was counted; -1: never (full)
};

// Counts the allowance up to `now_ms` (milliseconds since midnight): per_second
// characters for each second since the last count, up to the burst. A clock
// that went back (midnight, a clock set back) adds nothing and counts from now.
void pace_refill(typing_pace& p, int32_t now_ms);
// The whole characters the allowance holds: any number when not paced.
int32_t pace_room(const typing_pace& p);
// Takes characters out of the allowance.
void pace_spend(typing_pace& p, int32_t chars);
// Milliseconds from the last count until the allowance holds a hundredth of
// a second's characters (at least one, at most the burst); 0 when it does, or
// when not paced. A wait of that length takes the line's keys in runs, not
// one at a time.
int32_t pace_wait_ms(const typing_pace& p);

// A setting's number: decimal digits, with K or M after them for KiB or MiB;
// `fallback` for anything else (empty, other characters, above 2^31 - 1).
int64_t setting_number(std::string_view text, int64_t fallback);

struct chat_limits {
    typing_pace pace;
    int32_t chat_size = default_chat_size;  // the size at which the chat file starts afresh
};
// The limits from the settings' texts (ZULCHATPACE, ZULCHATBURST, ZULCHATSIZE):
// a burst below 1 is 1, a size is kept between least_chat_size and
// most_chat_size; what is not a number gives the default.
chat_limits chat_limits_from(std::string_view pace, std::string_view burst, std::string_view size);
// The same, from the environment.
chat_limits chat_limits_from_environment();

}  // namespace quorvil
