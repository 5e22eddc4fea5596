// The relay's reading of a line from an IRC server, as far as the chat. Input: one byte
// whose value plus 8 is the room a message's text is split into, then the line. Parsing
// gives at most 15 parameters, each a view inside the line, and a command of letters or
// three digits; a message's text, made chat text (formatting and controls out, CP437),
// holds no code below 32 and wraps into lines of at most 78 characters that the door
// shows unchanged; split for sending, every piece fits its room, a well-formed UTF-8
// text is never cut inside a character, and the line formatted for the server is one
// line ending in its only CR LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pcbboard/chat_lines.h"
#include "pcbboard/irc_line.h"
#include "pcbboard/irc_text.h"

using namespace mardux::fuzzing;
using namespace pcbboard;

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool command_word(std::string_view c) {
    if (c.size() == 3 && c[0] >= '0' && c[0] <= '9' && c[1] >= '0' && c[1] <= '9' && c[2] >= '0' &&
        c[2] <= '9')
        return true;
    for (char ch : c)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return false;
    return !c.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    const size_t room = size_t(in.byte()) + 8;
    const std::string line(in.rest());

    irc_message m;
    if (!irc_line_parse(line, m)) return 0;
    FUZZ_CHECK(command_word(m.command));
    FUZZ_CHECK(m.param_count <= irc_params_max);
    FUZZ_CHECK(inside(m.tags, line) && inside(m.prefix, line) && inside(m.command, line));
    for (size_t i = 0; i < m.param_count; ++i)
        FUZZ_CHECK(inside(m.params[i], line));
    FUZZ_CHECK(inside(irc_prefix_nick(m.prefix), m.prefix));

    const std::string_view text = m.param(m.param_count ? m.param_count - 1 : 0);
    std::string_view ctcp, args;
    if (irc_ctcp_parse(text, ctcp, args)) FUZZ_CHECK(inside(ctcp, text) && inside(args, text));

    const std::string chat = irc_cp437_from_text(irc_strip_formatting(text));
    for (char c : chat)
        FUZZ_CHECK(uint8_t(c) >= 32 && uint8_t(c) != 127);
    const std::vector<std::string> lines = chat_wrap(chat);
    std::string keys;
    for (const std::string& l : lines) {
        FUZZ_CHECK(!l.empty() && l.size() <= chat_line_width);
        keys += l + "\r";
    }
    FUZZ_CHECK(chat_wrap(keys) == lines);

    const bool utf8 = irc_valid_utf8(text);
    for (const std::string& piece : irc_split_text(text, room)) {
        FUZZ_CHECK(!piece.empty() && piece.size() <= room);
        if (utf8) FUZZ_CHECK(irc_valid_utf8(piece));
        const std::string out = irc_line_format("PRIVMSG", {"#bbs", piece});
        FUZZ_CHECK(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0);
        FUZZ_CHECK(out.find_first_of(std::string("\r\n\0", 3)) == out.size() - 2);
        irc_message back;
        FUZZ_CHECK(irc_line_parse(out, back) && back.param_count == 2);
    }
    return 0;
}
