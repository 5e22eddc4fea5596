/*
 * Turns received IRC lines into their parts and builds the lines to send, with helpers for
 * comparing names, cutting long text and reading CTCP requests. The functions work on their
 * arguments alone and keep no state between calls. For long text, irc_text_room gives the bytes
 * left beside the line's fixed parts, irc_split_text cuts to that size, and irc_line_format puts
 * each piece in a line. Parsing takes words off the front of a shrinking view.
 */
#include "pcbboard/irc_line.h"

namespace pcbboard {

namespace {

// An empty word fails, which is how a line without a command gets refused.
bool letters(std::string_view w) {
    for (char c : w)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return !w.empty();
}

bool three_digits(std::string_view w) {
    return w.size() == 3 && w[0] >= '0' && w[0] <= '9' && w[1] >= '0' && w[1] <= '9' &&
           w[2] >= '0' && w[2] <= '9';
}

// The word up to the next blank, taken off the front of s, and the blanks after it.
std::string_view take_word(std::string_view& s) {
    size_t end = s.find(' ');
    std::string_view w = s.substr(0, end);
    // The npos test is needed because substr throws when its start lies past the end.
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return w;
}

// Under IRC's traditional case rules []\~ are the capitals of {}|^, so "Nick[1]" and "nick{1}" are
// one name.
char fold(char c) {
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    switch (c) {
        case '[':
            return '{';
        case ']':
            return '}';
        case '\\':
            return '|';
        case '~':
            return '^';
        default:
            return c;
    }
}

bool continuation(char c) {
    return (uint8_t(c) & 0xC0) == 0x80;
}

}  // namespace

bool irc_line_parse(std::string_view line, irc_message& m) {
    m = irc_message();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (!line.empty() && line.front() == '@') {
        line.remove_prefix(1);
        m.tags = take_word(line);
    }
    if (!line.empty() && line.front() == ':') {
        line.remove_prefix(1);
        m.prefix = take_word(line);
    }
    m.command = take_word(line);
    if (!letters(m.command) && !three_digits(m.command)) return false;
    while (!line.empty()) {
        // The last free slot takes the whole rest, blanks included, even without a colon, so
        // param_count can't pass the array. "PRIVMSG #a :hi you" gives "#a" and "hi you".
        if (line.front() == ':' || m.param_count == irc_params_max - 1) {
            if (line.front() == ':') line.remove_prefix(1);
            m.params[m.param_count++] = line;
            break;
        }
        m.params[m.param_count++] = take_word(line);
    }
    return true;
}

std::string_view irc_prefix_nick(std::string_view prefix) {
    size_t end = prefix.find_first_of("!@");
    return prefix.substr(0, end);
}

bool irc_same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string irc_line_format(std::string_view command,
                            std::initializer_list<std::string_view> params) {
    std::string line(command);
    size_t i = 0;
    for (std::string_view p : params) {
        line += ' ';
        std::string param(p);
        // Line ends become blanks before the colon test below, since a blank made here also calls
        // for the colon: "hi\nyou" goes out as ":hi you". Only the last parameter may be empty,
        // hold blanks or start with a colon.
        for (char& c : param)
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
        const bool last = ++i == params.size();
        if (last && (param.empty() || param.find(' ') != std::string::npos || param[0] == ':'))
            line += ':';
        line += param;
    }
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return line + "\r\n";
}

std::vector<std::string> irc_split_text(std::string_view text, size_t room) {
    if (room < 8) room = 8;
    std::vector<std::string> pieces;
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    while (!text.empty()) {
        if (text.size() <= room) {
            pieces.emplace_back(text);
            break;
        }
        // The search includes index room itself, so a word ending exactly there still fits. With
        // room 8, "hello world" is cut at 5 into "hello" and "world".
        size_t cut = text.rfind(' ', room);
        size_t next = cut;
        if (cut == std::string_view::npos || cut == 0) {
            // One word longer than the room: cut it between two characters.
            cut = room;
            // Steps back to the first byte of a UTF-8 character: if one fills bytes 7 and 8 and
            // room is 8, the cut moves to 7.
            while (cut > 0 && continuation(text[cut]))
                --cut;
            // With nothing but continuation bytes there is no boundary to find; cutting at room
            // keeps the loop advancing.
            if (cut == 0) cut = room;
            next = cut;
        }
        std::string_view piece = text.substr(0, cut);
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        if (!piece.empty()) pieces.emplace_back(piece);
        text.remove_prefix(next);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
    return pieces;
}

size_t irc_text_room(std::string_view prefix, std::string_view command, std::string_view target) {
    // ":" prefix " " command " " target " :" text CR LF
    const size_t frame = 1 + prefix.size() + 1 + command.size() + 1 + target.size() + 2 + 2;
    // Adding 8 to frame, rather than subtracting first, keeps the unsigned result from wrapping
    // below zero.
    return frame + 8 >= irc_line_max ? 8 : irc_line_max - frame;
}

// The closing \x01 may be absent. "\x01ACTION waves\x01" gives "ACTION" and "waves"; both views
// point into the caller's text, and stay untouched when the opening \x01 is missing.
bool irc_ctcp_parse(std::string_view text, std::string_view& command, std::string_view& args) {
    if (text.empty() || text.front() != '\x01') return false;
    text.remove_prefix(1);
    size_t end = text.find('\x01');
    if (end != std::string_view::npos) text = text.substr(0, end);
    size_t blank = text.find(' ');
    command = text.substr(0, blank);
    args = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return !command.empty();
}

}  // namespace pcbboard
