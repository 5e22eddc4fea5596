// The IRC line parser on the shapes servers send (tags, prefixes, numerics, empty and
// missing trailing parameters, more than 15 parameters) and on hostile lines; the
// formatter's quoting; splitting at word and character boundaries so that a relayed
// line, prefix included, stays within 512 bytes; CTCP's wrapping.
#include "pcbboard/irc_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcbboard {
namespace {

struct parse_case {
    std::string line;
    bool ok;
    std::string tags, prefix, command;
    std::vector<std::string> params;
};

TEST(IrcLineTest, ParsesWhatServersSend) {
    const std::vector<parse_case> cases = {
        {":al!~a@h.test PRIVMSG #bbs :hello there",
         true,
         "",
         "al!~a@h.test",
         "PRIVMSG",
         {"#bbs", "hello there"}},
        {"PING :irc1.test", true, "", "", "PING", {"irc1.test"}},
        {"PING irc1.test\r", true, "", "", "PING", {"irc1.test"}},
        {"@time=2024-01-01T00:00:00Z;x :srv 353 me = #bbs :a @b +c",
         true,
         "time=2024-01-01T00:00:00Z;x",
         "srv",
         "353",
         {"me", "=", "#bbs", "a @b +c"}},
        {":srv 001 relay :Welcome", true, "", "srv", "001", {"relay", "Welcome"}},
        {"PRIVMSG #bbs :", true, "", "", "PRIVMSG", {"#bbs", ""}},
        {"PRIVMSG #bbs ::-)", true, "", "", "PRIVMSG", {"#bbs", ":-)"}},
        {":a  JOIN   #bbs  ", true, "", "a", "JOIN", {"#bbs"}},
        {"CAP * LS", true, "", "", "CAP", {"*", "LS"}},
        // Past 15 parameters the rest is one, as servers read it.
        {"X 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 :17",
         true,
         "",
         "",
         "X",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16 :17"}},
        {std::string("PRIVMSG #bbs :a\0b", 17),
         true,
         "",
         "",
         "PRIVMSG",
         {"#bbs", std::string("a\0b", 3)}},
        {"", false, "", "", "", {}},
        {"   ", false, "", "", "", {}},
        {"@tags-only", false, "", "", "", {}},
        {":prefix-only", false, "", "", "", {}},
        {"@t :p", false, "", "", "", {}},
        {"12 two digits", false, "", "", "", {}},
        {"1234 four", false, "", "", "", {}},
        {"PRIV1MSG x", false, "", "", "", {}},
        {"\x01VERSION\x01", false, "", "", "", {}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        irc_message m;
        ASSERT_EQ(irc_line_parse(c.line, m), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m.tags, c.tags);
        EXPECT_EQ(m.prefix, c.prefix);
        EXPECT_EQ(m.command, c.command);
        ASSERT_EQ(m.param_count, c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(m.param(i), c.params[i]) << i;
        EXPECT_EQ(m.param(c.params.size()), "");
    }
}

TEST(IrcLineTest, HostileLinesParseWithinTheirBounds) {
    // A 10 KB line, one of only blanks, of 1000 parameters, of bytes that are not text:
    // the parser answers and every view lies inside the line.
    const std::vector<std::string> lines = {
        ":x PRIVMSG #bbs :" + std::string(10240, 'A'),
        std::string(10240, ' ') + "PING :x",
        [] {
            std::string l = "X";
            for (int i = 0; i < 1000; ++i)
                l += " p" + std::to_string(i);
            return l;
        }(),
        std::string("PRIVMSG #bbs :\xff\xfe\xc0\xaf\xed\xa0\x80", 21),
        std::string(300, '@') + " " + std::string(300, ':') + " PING",
    };
    for (const std::string& line : lines) {
        irc_message m;
        bool ok = irc_line_parse(line, m);
        ASSERT_LE(m.param_count, irc_params_max);
        for (std::string_view v : {m.tags, m.prefix, m.command}) {
            if (v.empty()) continue;
            EXPECT_GE(v.data(), line.data());
            EXPECT_LE(v.data() + v.size(), line.data() + line.size());
        }
        if (ok) {
            EXPECT_FALSE(m.command.empty());
        }
    }
    irc_message m;
    ASSERT_TRUE(irc_line_parse(lines[2], m));
    EXPECT_EQ(m.param(0), "p0");
    EXPECT_EQ(m.param(14).substr(0, 8), "p14 p15 ");
}

TEST(IrcLineTest, NamesCompareUnderTheIrcCaseMapping) {
    EXPECT_EQ(irc_prefix_nick("Al!~a@host"), "Al");
    EXPECT_EQ(irc_prefix_nick("irc1.test"), "irc1.test");
    EXPECT_EQ(irc_prefix_nick("nick@host"), "nick");
    EXPECT_TRUE(irc_same_name("#BBS", "#bbs"));
    EXPECT_TRUE(irc_same_name("Al[x]\\~", "al{X}|^"));
    EXPECT_FALSE(irc_same_name("al", "al_"));
}

TEST(IrcLineTest, FormatsLinesAServerTakes) {
    struct format_case {
        std::string command;
        std::vector<std::string> params;  // at most three here
        std::string line;
    };
    const std::vector<format_case> cases = {
        {"NICK", {"relay"}, "NICK relay\r\n"},
        {"PRIVMSG", {"#bbs", "hello there"}, "PRIVMSG #bbs :hello there\r\n"},
        {"PRIVMSG", {"#bbs", ":-)"}, "PRIVMSG #bbs ::-)\r\n"},
        {"PONG", {""}, "PONG :\r\n"},
        {"USER", {"quorvil", "0", "*"}, "USER quorvil 0 *\r\n"},
        {"PRIVMSG", {"#bbs", "a\r\nQUIT"}, "PRIVMSG #bbs :a  QUIT\r\n"},
        {"PRIVMSG", {"#bbs", std::string("a\0b", 3)}, "PRIVMSG #bbs :a b\r\n"},
    };
    for (const format_case& c : cases) {
        std::string line;
        if (c.params.size() == 1) line = irc_line_format(c.command, {c.params[0]});
        if (c.params.size() == 2) line = irc_line_format(c.command, {c.params[0], c.params[1]});
        if (c.params.size() == 3)
            line = irc_line_format(c.command, {c.params[0], c.params[1], c.params[2]});
        EXPECT_EQ(line, c.line);
    }
}

// Whether s is whole UTF-8 characters: no piece begins or ends inside one.
bool whole_characters(const std::string& s) {
    if (s.empty()) return true;
    if ((uint8_t(s.front()) & 0xC0) == 0x80) return false;
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && (uint8_t(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return false;
    const uint8_t lead = uint8_t(s[i - 1]);
    const size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return back == need;
}

TEST(IrcLineTest, SplitsTextSoEachRelayedLineFits) {
    const std::string prefix = "relay!~quorvil@" + std::string(63, 'h');
    const size_t room = irc_text_room(prefix, "PRIVMSG", "#bbs");
    EXPECT_EQ(room, 512 - (1 + prefix.size() + 1 + 7 + 1 + 4 + 2 + 2));

    std::string words;
    for (int i = 0; i < 300; ++i)
        words += "w\u00e9rd" + std::to_string(i) + " ";
    const std::vector<std::string> texts = {
        words,
        std::string(2000, 'x'),
        [] {
            std::string s;
            for (int i = 0; i < 700; ++i)
                s += "\u2554";  // three bytes each: no cut may fall inside one
            return s;
        }(),
        "short",
        "   blanks   around   ",
    };
    for (const std::string& text : texts) {
        std::vector<std::string> pieces = irc_split_text(text, room);
        ASSERT_FALSE(pieces.empty());
        std::string joined, original_words;
        for (const std::string& p : pieces) {
            // As the server relays it to the others: prefix and all within 512 bytes.
            std::string relayed = ":" + prefix + " " + irc_line_format("PRIVMSG", {"#bbs", p});
            EXPECT_LE(relayed.size(), irc_line_max);
            EXPECT_TRUE(whole_characters(p)) << p;
            joined += p;
        }
        for (char c : text)
            if (c != ' ') original_words += c;
        std::string joined_words;
        for (char c : joined)
            if (c != ' ') joined_words += c;
        EXPECT_EQ(joined_words, original_words) << "nothing lost or doubled";
    }
    // Cuts fall at blanks when there are any.
    std::vector<std::string> pieces = irc_split_text("aaaa bbbb cccc", 10);
    EXPECT_EQ(pieces, (std::vector<std::string>{"aaaa bbbb", "cccc"}));
    EXPECT_TRUE(irc_split_text("", 100).empty());
    EXPECT_TRUE(irc_split_text("     ", 3).empty());
}

TEST(IrcLineTest, ReadsCtcpRequests) {
    struct ctcp_case {
        std::string text;
        bool ok;
        std::string command, args;
    };
    const std::vector<ctcp_case> cases = {
        {"\x01VERSION\x01", true, "VERSION", ""},
        {"\x01"
         "ACTION waves hello\x01",
         true, "ACTION", "waves hello"},
        {"\x01"
         "ACTION no closing",
         true, "ACTION", "no closing"},
        {"\x01\x01", false, "", ""},
        {"plain text", false, "", ""},
        {"", false, "", ""},
    };
    for (const ctcp_case& c : cases) {
        std::string_view command, args;
        ASSERT_EQ(irc_ctcp_parse(c.text, command, args), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(args, c.args);
    }
}

}  // namespace
}  // namespace pcbboard
