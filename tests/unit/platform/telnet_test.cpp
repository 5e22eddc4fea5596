// The telnet codec on byte strings: data, commands, Enter, and the option
// negotiation against clients that agree, refuse, or ask on their own.
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Typed as char so that they fit the byte lists below without a narrowing error, even where char
// is signed.
constexpr char IAC = char(255), WILL = char(251), WONT = char(252), DO = char(253),
               DONT = char(254), SB = char(250), SE = char(240);
// The option numbers also index the codec's us and him tables, as in us[1] for echo and us[3] for
// go-ahead.
constexpr char ECHO_ = char(1), SGA = char(3), LINEMODE = char(34), NAWS = char(31);

// The output gets as much room as the input, because decoding only drops or merges bytes. The
// codec carries its state from one call to the next, so a sequence may be split between calls;
// answers to the peer come back through reply.
std::string decode(pc::telnet_codec& t, const std::string& in, std::string& reply) {
    std::string out(in.size(), '\0');
    const size_t n = pc::telnet_decode(t, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                       reinterpret_cast<uint8_t*>(out.data()), reply);
    out.resize(n);
    return out;
}

// Takes its length from the list, so zero bytes are kept; building from a C string would stop at
// the first one.
std::string s(std::initializer_list<char> bytes) {
    return std::string(bytes);
}

// Enter comes out as a single CR, whether sent as CR LF or CR NUL. In CR CR LF the first CR stands
// alone and the second takes the LF, leaving two. A command between CR and LF does not break the
// pair. Strings holding a NUL are given an explicit length, which keeps the bytes after it.
TEST(TelnetDecode, DataCommandsAndEnter) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain text", "hello", "hello"},
        {"IAC IAC is 255", s({'a', IAC, IAC, 'b'}), s({'a', IAC, 'b'})},
        {"two-byte commands dropped", s({'a', IAC, char(241), IAC, char(246), IAC, char(249), 'b'}),
         "ab"},
        {"subnegotiation dropped, with 255 inside",
         s({'a', IAC, SB, NAWS, 0, 80, IAC, IAC, 25, IAC, SE, 'b'}), "ab"},
        {"subnegotiation cut by another command", s({IAC, SB, NAWS, 1, IAC, char(241), 'x'}), "x"},
        {"CR LF is CR", "a\r\nb", "a\rb"},
        {"CR NUL is CR", std::string("a\r\0b", 4), "a\rb"},
        {"a lone CR stays", "a\rb", "a\rb"},
        {"LF alone stays", "a\nb", "a\nb"},
        {"CR CR LF", "\r\r\n", "\r\r"},
        {"NUL after data stays", std::string("a\0", 2), std::string("a\0", 2)},
        {"CR, command, LF", s({'\r', IAC, char(241), '\n'}), "\r"},
        {"long text with 255 and Enters in it",
         "the quick brown fox jumps" + s({IAC, IAC}) + "over the lazy dog\r\nand the cat" +
             std::string("\r\0", 2) + "sat on the mat" + s({IAC, char(241)}) + "again and again",
         "the quick brown fox jumps" + s({IAC}) +
             "over the lazy dog\rand the cat\rsat on the matagain and again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new codec for each case, since a CR or an unfinished command at the end of one input
        // would affect the next.
        pc::telnet_codec t;
        std::string reply;
        EXPECT_EQ(decode(t, c.in, reply), c.out);
        // The same bytes one at a time: every split between reads.
        pc::telnet_codec t2;
        // One byte per call leaves every IAC, CR and subnegotiation unfinished at the end of some
        // call, so the result is right only if the codec remembers where it was.
        std::string out;
        for (char b : c.in)
            out += decode(t2, std::string(1, b), reply);
        EXPECT_EQ(out, c.out);
    }
}

TEST(TelnetEncode, OnlyByte255IsEscaped) {
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int c = 0; c < 256; ++c) {
        uint8_t out[2] = {};
        const size_t n = pc::telnet_encode(uint8_t(c), out);
        ASSERT_EQ(n, c == 255 ? 2u : 1u);
        EXPECT_EQ(out[0], c);
        // The second byte means something only when the length says it was produced.
        if (n == 2) {
            EXPECT_EQ(out[1], 255);
        }
    }
}

// The opening offers our echo and go-ahead suppression and asks the client to suppress go-ahead
// too: three requests of three bytes each. The second start finds them unanswered and must not
// repeat them.
TEST(TelnetOptions, StartAsksForCharacterModeOnce) {
    pc::telnet_codec t;
    std::string reply;
    pc::telnet_start(t, reply);
    EXPECT_EQ(reply, s({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, SGA}));
    reply.clear();
    pc::telnet_start(t, reply);
    EXPECT_EQ(reply, "") << "asking again while waiting sends nothing";
}

// Only a change of state that we did not ask for is answered, which keeps two ends from replying
// for ever. After the opening, DO ECHO is the awaited consent and gets no reply; a later DONT ECHO
// switches the option off and gets WONT. Line mode shows the same rule: WILL is refused twice, but
// the WONT between them changes nothing and gets silence.
TEST(TelnetOptions, AnswersWithoutLoops) {
    struct Case {
        const char* what;
        std::string client;  // what the client sends after our opening
        std::string answer;  // what we send back
        // The states expected at the end; want_yes marks a request that the client never answered.
        pc::telnet_q echo, sga_us, sga_him;
    } cases[] = {
        {"client agrees to everything", s({IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA}), "",
         pc::telnet_q::yes, pc::telnet_q::yes, pc::telnet_q::yes},
        {"agreement repeated changes nothing",
         s({IAC, DO, ECHO_, IAC, DO, ECHO_, IAC, WILL, SGA, IAC, WILL, SGA}), "", pc::telnet_q::yes,
         pc::telnet_q::want_yes, pc::telnet_q::yes},
        {"client refuses: no answer, the option stays off",
         s({IAC, DONT, ECHO_, IAC, DONT, SGA, IAC, WONT, SGA, IAC, DONT, ECHO_}), "",
         pc::telnet_q::no, pc::telnet_q::no, pc::telnet_q::no},
        {"client turns echo off after agreeing", s({IAC, DO, ECHO_, IAC, DONT, ECHO_}),
         s({IAC, WONT, ECHO_}), pc::telnet_q::no, pc::telnet_q::want_yes, pc::telnet_q::want_yes},
        {"client asks for echo again after refusing", s({IAC, DONT, ECHO_, IAC, DO, ECHO_}),
         s({IAC, WILL, ECHO_}), pc::telnet_q::yes, pc::telnet_q::want_yes, pc::telnet_q::want_yes},
        {"client offers line mode and window size: each offer refused",
         s({IAC, WILL, LINEMODE, IAC, WILL, NAWS, IAC, WONT, LINEMODE, IAC, WILL, LINEMODE}),
         s({IAC, DONT, LINEMODE, IAC, DONT, NAWS, IAC, DONT, LINEMODE}), pc::telnet_q::want_yes,
         pc::telnet_q::want_yes, pc::telnet_q::want_yes},
        {"client asks us for something we do not do", s({IAC, DO, LINEMODE, IAC, DO, char(0)}),
         s({IAC, WONT, LINEMODE, IAC, WONT, char(0)}), pc::telnet_q::want_yes,
         pc::telnet_q::want_yes, pc::telnet_q::want_yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::telnet_codec t;
        std::string reply;
        pc::telnet_start(t, reply);
        // Drops the opening requests, so that only the answers to the client are compared.
        reply.clear();
        // The added x must come through alone, which shows that the negotiation consumed exactly
        // its own bytes.
        EXPECT_EQ(decode(t, c.client + "x", reply), "x");
        EXPECT_EQ(reply, c.answer);
        EXPECT_EQ(t.us[1], c.echo);
        EXPECT_EQ(t.us[3], c.sga_us);
        EXPECT_EQ(t.him[3], c.sga_him);
    }
}

// Two codecs wired to each other, both asking for the same options: whatever one answers is
// fed to the other until both are quiet, which must happen at once.
TEST(TelnetOptions, TwoEndsSettle) {
    // In round one each end takes the other's go-ahead messages as consent but answers WILL ECHO
    // with DONT. In round two that refusal switches echo off without a reply, so both queues are
    // empty after two rounds.
    pc::telnet_codec a, b;
    std::string to_b, to_a;
    pc::telnet_start(a, to_b);
    pc::telnet_start(b, to_a);
    int rounds = 0;
    // The limit of 10 lets an endless exchange end as a failed check instead of a hanging test.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        // Replies are gathered apart and swapped in after both ends have decoded, so each round
        // delivers only what the previous one produced.
        std::string next_a, next_b;
        decode(b, to_b, next_a);
        decode(a, to_a, next_b);
        to_a = next_a;
        to_b = next_b;
        ++rounds;
    }
    EXPECT_LE(rounds, 2);
    // Each refuses the other's echo (only one end echoes) and both suppress go-ahead.
    EXPECT_EQ(a.us[1], pc::telnet_q::no);
    EXPECT_EQ(b.us[1], pc::telnet_q::no);
    EXPECT_EQ(a.us[3], pc::telnet_q::yes);
    EXPECT_EQ(a.him[3], pc::telnet_q::yes);
}

}  // namespace
