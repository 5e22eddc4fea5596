// IRC protocol lines (RFC 1459/2812 with IRCv3 tags): one received line parsed into views
// of its tags, prefix, command and parameters; a message formatted back into a line that
// a server takes; text split at word boundaries so each message fits the 512 bytes a
// server relays; CTCP's wrapping. Nothing here owns text or does I/O: a parsed message
// points into the line it was parsed from.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pcbboard {

// The longest line a server relays, CR LF included.
constexpr size_t irc_line_max = 512;
// The most parameters a message has; a line with more keeps the first ones and joins
// the rest into the last, as servers do.
constexpr size_t irc_params_max = 15;

struct irc_message {
    std::string_view tags;     // without its '@'; empty without tags
    std::string_view prefix;   // without its ':'; empty without a prefix
    std::string_view command;  // a word or three digits, as received
    std::string_view params[irc_params_max];
    size_t param_count = 0;

    // Parameter i, or empty when the message has fewer.
    std::string_view param(size_t i) const {
        return i < param_count ? params[i] : std::string_view();
    }
};

// Parses one line without its line end. False for a line that is not a message: empty,
// only tags or a prefix, a command that is neither letters nor three digits.
bool irc_line_parse(std::string_view line, irc_message& m);
// The nick of a prefix "nick!user@host" (a server's name stays whole).
std::string_view irc_prefix_nick(std::string_view prefix);
// Whether two nicks or channel names are one under the RFC 1459 case mapping.
bool irc_same_name(std::string_view a, std::string_view b);

// A line for the server, CR LF added: the command, then the parameters, the last one
// after ':' when it is empty, holds a blank or begins with ':'. CR, LF and NUL, which
// would end or cut the line, become blanks; nothing is cut to length here.
std::string irc_line_format(std::string_view command,
                            std::initializer_list<std::string_view> params);

// Splits text into pieces of at most `room` bytes, cutting at blanks (which are dropped
// at the cut and at both ends) and, for a word longer than room, between UTF-8
// characters. Text of blanks only gives no piece. room below 8 is taken as 8.
std::vector<std::string> irc_split_text(std::string_view text, size_t room);
// The room for the text of "PRIVMSG target :text" when the server relays it with the
// prefix `prefix` (nick!user@host): 512 less the prefix, the command, CR LF.
size_t irc_text_room(std::string_view prefix, std::string_view command, std::string_view target);

// A CTCP request or reply: text wrapped in 0x01 (the closing one may be missing).
// Gives the CTCP command (as sent) and its argument text.
bool irc_ctcp_parse(std::string_view text, std::string_view& command, std::string_view& args);

}  // namespace pcbboard
