// The pace of a caller's typing and the chat file's size bound. The allowance
// is counted in thousandths of a character, so a refill of per_second
// characters a second adds per_second for each millisecond, exactly, with
// 64-bit room for a day of refill at any pace.
#include "chat/chat_limits.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace quorvil {

namespace {

int64_t capacity(const typing_pace& p) {
    return int64_t(std::max(p.burst, int32_t(1))) * 1000;
}

}  // namespace

void pace_refill(typing_pace& p, int32_t now_ms) {
    if (p.per_second <= 0) return;
    if (p.at_ms < 0)
        p.level = capacity(p);
    else if (now_ms > p.at_ms)
        p.level = std::min(capacity(p), p.level + int64_t(now_ms - p.at_ms) * p.per_second);
    p.at_ms = now_ms;
}

int32_t pace_room(const typing_pace& p) {
    if (p.per_second <= 0) return INT32_MAX;
    // Never counted: the allowance is full.
    const int64_t level = p.at_ms < 0 ? capacity(p) : p.level;
    return int32_t(std::clamp<int64_t>(level / 1000, 0, INT32_MAX));
}

void pace_spend(typing_pace& p, int32_t chars) {
    if (p.per_second <= 0 || chars <= 0) return;
    if (p.at_ms < 0) p.level = capacity(p);
    p.level = std::max<int64_t>(0, p.level - int64_t(chars) * 1000);
}

int32_t pace_wait_ms(const typing_pace& p) {
    if (p.per_second <= 0 || p.at_ms < 0) return 0;
    const int64_t chunk = std::clamp<int64_t>(p.per_second / 100, 1, std::max(p.burst, 1));
    const int64_t missing = chunk * 1000 - p.level;
    if (missing <= 0) return 0;
    return int32_t((missing + p.per_second - 1) / p.per_second);
}

int64_t setting_number(std::string_view text, int64_t fallback) {
    int64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    if (text.empty() || text.size() > 10) return fallback;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        n = n * 10 + (c - '0');
    }
    n *= unit;
    return n > INT32_MAX ? fallback : n;
}

chat_limits chat_limits_from(std::string_view pace, std::string_view burst, std::string_view size) {
    chat_limits l;
    l.pace.per_second = int32_t(setting_number(pace, default_chat_pace));
    l.pace.burst = int32_t(std::max<int64_t>(1, setting_number(burst, default_chat_burst)));
    l.chat_size = int32_t(std::clamp<int64_t>(setting_number(size, default_chat_size),
                                              least_chat_size, most_chat_size));
    return l;
}

chat_limits chat_limits_from_environment() {
    return chat_limits_from(pc::env_get("ZULCHATPACE"), pc::env_get("ZULCHATBURST"),
                            pc::env_get("ZULCHATSIZE"));
}

}  // namespace quorvil
