#include "pcbboard/chat_lines.h"

namespace pcbboard {

namespace {

std::string trimmed_line(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return std::string(s);
}

// Ends the line: what stood on it, trimmed, to `ended`; true when that is not empty.
bool end_line(typed_line& l, std::string& ended) {
    ended = trimmed_line(l.text);
    l.text.clear();
    return !ended.empty();
}

}  // namespace

bool typed_line_key(typed_line& l, uint8_t code, std::string& ended) {
    // The cursor's column, counted from 1, as the door's rule reads it.
    const size_t column = l.text.size() + 1;
    const uint8_t prev = l.prev;
    l.prev = code;
    switch (code) {
        case 13:
            return end_line(l, ended);
        case 8:
        case 127:
            if (column > 1) l.text.pop_back();
            return false;
        case ' ':
            if (column > chat_line_width) return end_line(l, ended);
            l.text += ' ';
            return false;
        case 255:
            return false;
        default:
            break;
    }
    if (code < 32) return false;  // entry, exit and the codes the door shows as nothing
    bool done = false;
    if ((prev == ' ' && column > chat_wrap_column) || column > chat_line_width)
        done = end_line(l, ended);
    l.text += char(code);
    return done;
}

std::string typed_line_take(typed_line& l) {
    std::string ended;
    end_line(l, ended);
    return ended;
}

std::vector<std::string> chat_wrap(std::string_view cp437) {
    std::vector<std::string> lines;
    typed_line l;
    std::string ended;
    for (char c : cp437)
        if (typed_line_key(l, uint8_t(c), ended)) lines.push_back(ended);
    if (std::string rest = typed_line_take(l); !rest.empty()) lines.push_back(rest);
    return lines;
}

}  // namespace pcbboard
