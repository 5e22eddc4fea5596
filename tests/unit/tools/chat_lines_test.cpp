// Callers' lines from their chat records as the caller saw them end: backspaces applied,
// Enter and the door's word wrap ending a line, erased text never in a line; and IRC text
// broken into lines the door shows unchanged.
#include "pcbboard/chat_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcbboard {
namespace {

std::vector<std::string> typed(const std::string& keys, std::string* rest = nullptr) {
    typed_line l;
    std::vector<std::string> lines;
    std::string ended;
    for (char c : keys)
        if (typed_line_key(l, uint8_t(c), ended)) lines.push_back(ended);
    if (rest) *rest = typed_line_take(l);
    return lines;
}

TEST(ChatLinesTest, LinesEndAsTheCallerSawThem) {
    const std::string a67(67, 'a'), x78(78, 'x');
    struct line_case {
        const char* what;
        std::string keys;
        std::vector<std::string> lines;
        std::string rest;
    };
    const std::vector<line_case> cases = {
        {"Enter", "hello\r", {"hello"}, ""},
        {"erased text", "secret\b\b\b\b\b\bhi\r", {"hi"}, ""},
        {"delete and backspace",
         "hlo\x7f\x7f"
         "el\blo\r",
         {"helo"},
         ""},
        {"backspace at the start", "\b\b\x7fok\r", {"ok"}, ""},
        {"empty lines", "\r\r   \r", {}, ""},
        {"trailing blanks", "hi   \r", {"hi"}, ""},
        {"not ended yet", "typing", {}, "typing"},
        {"codes shown as nothing", "a\x1b[b\n\x1a\xff\x05\r", {"a[b"}, ""},
        {"entry and exit codes",
         "a\x01"
         "b\x11"
         "c\r",
         {"abc"},
         ""},
        {"78 characters fill a line", x78 + "y\r", {x78, "y"}, ""},
        {"a blank past column 78", x78 + " z\r", {x78, "z"}, ""},
        {"a word after column 68", a67 + " bc\r", {a67, "bc"}, ""},
        {"a word at column 68 stays",
         std::string(66, 'a') + " bc\r",
         {std::string(66, 'a') + " bc"},
         ""},
        {"no erasing back into an ended line", x78 + "y\b\b\bz\r", {x78, "z"}, ""},
        {"CP437 characters", "\x82t\x82 \xc9\xcd\xbb\r", {"\x82t\x82 \xc9\xcd\xbb"}, ""},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rest;
        EXPECT_EQ(typed(c.keys, &rest), c.lines);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(ChatLinesTest, WrappedTextStaysAsWrappedOnTheDoor) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "word" + std::to_string(i * 37) + (i % 7 ? " " : "  ");
    text += std::string(200, 'z');
    const std::vector<std::string> lines = chat_wrap(text);
    ASSERT_GT(lines.size(), 4u);
    std::string words, joined;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), chat_line_width);
        EXPECT_FALSE(l.empty());
        EXPECT_NE(l.back(), ' ');
        joined += l;
    }
    for (char c : text)
        if (c != ' ') words += c;
    std::string joined_words;
    for (char c : joined)
        if (c != ' ') joined_words += c;
    EXPECT_EQ(joined_words, words);
    // Typed again line by line, as the relay writes them, they come out the same: the
    // door's own wrap never breaks them a second time.
    std::string keys;
    for (const std::string& l : lines)
        keys += l + "\r";
    EXPECT_EQ(typed(keys), lines);
    EXPECT_TRUE(chat_wrap("   ").empty());
}

}  // namespace
}  // namespace pcbboard
