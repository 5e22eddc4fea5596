// Text from IRC made fit for the chat (formatting codes and control characters out, UTF-8
// or Latin-1 into CP437 with '?' for what it lacks, never one of the chat's own codes)
// and the chat's CP437 into UTF-8 for the channel.
#include "pcbboard/irc_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcbboard {
namespace {

struct text_case {
    std::string in, out;
};

TEST(IrcTextTest, FormattingAndControlsAreTakenOut) {
    const std::vector<text_case> cases = {
        {"\x02"
         "bold\x02 plain",
         "bold plain"},
        {"\x03"
         "04red\x03 back",
         "red back"},
        {"\x03"
         "4,12on blue",
         "on blue"},
        {"\x03"
         "04,1x",
         "x"},
        {"\x03"
         "1234",
         "34"},  // two digits at most
        {"\x03"
         "04,",
         ","},  // a comma without a background stays text
        {"\x03"
         ",12x",
         ",12x"},  // no foreground: nothing else is colour
        {"\x03"
         "4,123",
         "3"},
        {"\x04"
         "FF00aapink",
         "pink"},
        {"\x04"
         "FF00AA,00ff00x",
         "x"},
        {"\x04"
         "ZZ",
         "ZZ"},
        {"\x0f\x11\x16\x1d\x1e\x1f"
         "a",
         "a"},
        {"a\tb", "a b"},
        {std::string("a\0b\x01"
                     "c\r\nd\x1b[31me\x7f",
                     15),
         "abcd[31me"},
        {"\x03", ""},
        {"\x04", ""},
        {"caf\xc3\xa9 \x03"
         "3\xe2\x95\x94",
         "caf\xc3\xa9 \xe2\x95\x94"},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(irc_strip_formatting(c.in), c.out) << c.in;
}

TEST(IrcTextTest, TextBecomesCp437WithoutTheChatsCodes) {
    const std::vector<text_case> cases = {
        {"\xc3\xa9 \xc2\xa3 \xe2\x95\x94", "\x82 \x9c \xc9"},  // é £ ╔
        {"na\xc3\xafve \xce\xb1\xce\xb2", "na\x8bve \xe0?"},   // ï α, and β it lacks
        {"\xe6\x97\xa5\xe6\x9c\xac", "??"},                    // CJK
        {"\xf0\x9f\x98\x80!", "?!"},                           // an emoji
        {"\xe2\x98\xba \xe2\x86\x90", "? ?"},  // ☺ ←: CP437's pictures of codes 1 and 27
        {"\xe2\x8c\x82", "?"},                 // ⌂, the picture of 127
        {"a\xc2\xa0"
         "b",
         "a b"},                    // no-break space, byte 255 in CP437
        {"caf\xe9", "caf\x82"},     // Latin-1 from an old client
        {"\xc0\xaf", "??"},         // an overlong '/': Latin-1 À ¯
        {"\xed\xa0\x80", "\xa1 "},  // a surrogate: Latin-1 í, NBSP, C1
        {"\xc3", "?"},              // cut: Latin-1 Ã
        {std::string("x\0\x01\x08\x11\x0d\x1b", 7), "x"},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(irc_cp437_from_text(c.in), c.out) << c.in;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, char(b));
        for (char c : irc_cp437_from_text(one))
            EXPECT_GE(uint8_t(c), 32) << b;
    }
}

TEST(IrcTextTest, Cp437BecomesUtf8AndComesBack) {
    EXPECT_EQ(irc_utf8_from_cp437("\x82 \x9c \xc9"), "\xc3\xa9 \xc2\xa3 \xe2\x95\x94");
    EXPECT_EQ(irc_utf8_from_cp437("a\x1b[2Jb\x07"), "a [2Jb ");
    std::string all;
    for (int b = 32; b < 255; ++b)
        if (b != 127) all += char(b);
    const std::string utf8 = irc_utf8_from_cp437(all);
    EXPECT_TRUE(irc_valid_utf8(utf8));
    EXPECT_EQ(irc_cp437_from_text(utf8), all);
}

TEST(IrcTextTest, TellsWellFormedUtf8) {
    EXPECT_TRUE(irc_valid_utf8("plain \xc3\xa9 \xe2\x95\x94 \xf0\x9f\x98\x80"));
    for (const std::string bad : {"\xc3", "\xc0\x80", "\xe0\x80\xaf", "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "\xff", "\x80", "\xe2\x95"})
        EXPECT_FALSE(irc_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace pcbboard
