// Line input: the editor's keys, echo, filter and limits, the stacked answers
// with their non-stop suffix and word operations, numeric questions, and the
// redraw of a question interrupted by a chat request or a time warning. Keys
// are typed on the local keyboard of the headless console; what the caller
// sees is read from the PC screen and from the bytes sent.
#include "term/line_input.h"
#include "term/prompt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
using testing::node_rec;
using testing::put_node;
using testing::usernet_image;

class LineInputTest : public DoorScreenTest {};

// An answer typed at a question, and what stays stacked.
struct answer_case {
    const char* name;
    const char* typed;
    const char* stacked;
    int16_t line_count;  // 2: the editor's 1 plus the line end after the answer
};
void PrintTo(const answer_case& c, std::ostream* os) {
    *os << c.name;
}

class LineAnswerTest : public LineInputTest, public ::testing::WithParamInterface<answer_case> {};

const answer_case answer_cases[] = {
    {"BlankNsIsNonStop", "y ns\r", "Y", -30000},
    {"SemicolonNsIsNonStop", "n;ns\r", "N", -30000},
    {"NsAloneIsAnAnswer", "ns\r", "NS", 2},
    {"NsNotAtTheEnd", "y ns x\r", "Y NS X", 2},
    // The first " NS" is the one looked at; ";NS" is sought only without it.
    {"OnlyTheFirstBlankNsCounts", "a ns;ns\r", "A NS;NS", 2},
    {"CommaNsIsNoSuffix", "y,ns\r", "Y,NS", 2},
};

TEST_P(LineAnswerTest, IsStackedUpperCasedWithTheSuffixCut) {
    const answer_case& c = GetParam();
    type(c.typed);
    ask("Command:", "");
    EXPECT_EQ(io.stacked_line, c.stacked);
    EXPECT_EQ(io.line_count, c.line_count);
    // The echo is as typed; the line ends after the answer.
    std::string echo = c.typed;
    echo.pop_back();
    EXPECT_EQ(row(1), "Command: " + echo);
    EXPECT_EQ(console_where_y(), 2);
}

INSTANTIATE_TEST_SUITE_P(Suffix, LineAnswerTest, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineInputTest, BackspaceAndEscapeSendOnlyWhatTheyRemove) {
    str<255> buffer;
    type("\b\x7f");  // nothing to remove: nothing is sent
    type("abc\b");
    type("\033");
    pc::keyboard_flush();  // a lone ESC, not the start of a sequence
    type("xy\r");
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, "xy");
    EXPECT_EQ(sent(), "abc\b \b\b \b\b \bxy");
    EXPECT_EQ(row(1), "xy");
    EXPECT_EQ(io.current_line, "xy");
}

TEST_F(LineInputTest, OtherControlKeysAreRefusedAndNotStored) {
    str<255> buffer;
    type(
        "a\x01"
        "b\r");
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, "ab");
    EXPECT_EQ(sent(), "a\x18\x18\x18\b\b\b   \b\b\bb");
    EXPECT_EQ(row(1).substr(0, 2), "ab");
}

TEST_F(LineInputTest, TheBufferOnEntryIsShownAndEditable) {
    str<255> buffer = "C:\\PCB";
    io.current_line = "Path: ";
    type("\b\bXY\r");
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, "C:\\PXY");
    EXPECT_EQ(io.current_line, "Path: C:\\PXY");
}

// Tab: blanks up to the next multiple of 4, never past the maximum.
struct tab_case {
    const char* name;
    const char* before;
    int max_length;
    size_t after;
    bool bell;
};
void PrintTo(const tab_case& c, std::ostream* os) {
    *os << c.name;
}

class LineTabTest : public LineInputTest, public ::testing::WithParamInterface<tab_case> {};

const tab_case tab_cases[] = {
    {"EmptyToFour", "", 255, 4, false},        {"OneToFour", "a", 255, 4, false},
    {"FourToEight", "abcd", 255, 8, false},    {"StopsAtTheMaximum", "abcde", 6, 6, false},
    {"FullBufferRings", "abcdef", 6, 6, true},
};

TEST_P(LineTabTest, AddsBlanks) {
    const tab_case& c = GetParam();
    str<255> buffer = c.before;
    type("\t\r");
    read_line(buffer, c.max_length, true);
    std::string expected = c.before;
    expected.resize(c.after, ' ');
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(sent().find('\a') != std::string::npos, c.bell);
}

INSTANTIATE_TEST_SUITE_P(Tab, LineTabTest, ::testing::ValuesIn(tab_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Characters above 127 with and without the board's input filter.
struct filter_case {
    const char* name;
    bool no_filter;
    std::string kept;
};
void PrintTo(const filter_case& c, std::ostream* os) {
    *os << c.name;
}

// The edges of every range the filter drops or keeps above 127 (227 and 255
// are key codes of their own).
const std::string high_keys = "\x80\x82\xa8\xa9\xdf\xe0\xf6\xf7\xfa\xfb\xfe";

class LineFilterTest : public LineInputTest, public ::testing::WithParamInterface<filter_case> {};

const filter_case filter_cases[] = {
    // 130 (e acute) and the other accented letters are dropped, box drawing 169..223 kept.
    {"Filtered", false, "\xa9\xdf\xf7\xfa"},
    {"NoInputFilter", true, high_keys},
};

TEST_P(LineFilterTest, DropsSilently) {
    const filter_case& c = GetParam();
    board.no_input_filter = c.no_filter;
    io.pending_keys = high_keys + "\r";
    str<255> buffer;
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, c.kept);
    EXPECT_EQ(sent(), c.kept);  // no sign of the dropped ones
}

INSTANTIATE_TEST_SUITE_P(Filter, LineFilterTest, ::testing::ValuesIn(filter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineInputTest, AKeyFromTheTerminalIsFilteredAsItsPcCode) {
    type("\xc3\xa9\xe2\x95\x90\r");  // U+00E9 (PC 130) and U+2550 (PC 205)
    str<255> buffer;
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, "\xcd");
}

TEST_F(LineInputTest, PasswordEchoesDotsAndTheKeyPastTheMaximumRings) {
    type(std::string(21, 's') + "\r");
    str<255> buffer;
    read_line(buffer, 20, false);
    EXPECT_EQ(buffer, std::string(20, 's'));
    EXPECT_EQ(sent(), std::string(20, '.') + "\a\x18\b \b");
    EXPECT_EQ(row(1), std::string(20, '.'));
    EXPECT_EQ(pc::screen_take_bells(), 1);
}

TEST_F(LineInputTest, EchoStartsANewLineAtColumnEighty) {
    str<255> buffer(std::string(70, 'a'));
    type("bbbbbbbbbcc\r");
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, std::string(70, 'a') + "bbbbbbbbbcc");
    EXPECT_EQ(row(1), std::string(70, 'a') + "bbbbbbbbb");
    EXPECT_EQ(row(2), "cc");
}

TEST_F(LineInputTest, AnEndedSessionGivesTheLostCodeAtOnce) {
    str<255> buffer = "abc";
    session.session_ended = true;
    read_line(buffer, 255, true);
    EXPECT_EQ(buffer, "\xE3");
}

// ask_number: the question, the default, the answer.
struct number_case {
    const char* name;
    int16_t value;
    const char* stacked;  // answers typed ahead
    const char* typed;
    const char* screen;  // row 1 afterwards
    int16_t result;
    const char* left;  // stacked_line afterwards
};
void PrintTo(const number_case& c, std::ostream* os) {
    *os << c.name;
}

class LineAskNumberTest : public LineInputTest,
                          public ::testing::WithParamInterface<number_case> {};

const number_case number_cases[] = {
    {"EnterKeepsTheDefault", 3, "", "\r", "Node: (0)=none, (Enter)='3'?", 3, ""},
    {"ZeroGivesZero", 3, "", "0\r", "Node: (0)=none, (Enter)='3'? 0", 0, ""},
    {"DigitsBeforeALetter", 3, "", "12x\r", "Node: (0)=none, (Enter)='3'? 12x", 12, ""},
    {"ALetterKeepsTheDefault", 3, "", "x\r", "Node: (0)=none, (Enter)='3'? x", 3, ""},
    {"NoDefaultOffersNone", 0, "", "\r", "Node: (Enter)=none?", 0, ""},
    {"StackedAnswersAskNothing", 3, "2 5", "", "", 2, "5"},
};

TEST_P(LineAskNumberTest, TakesTheNextWord) {
    const number_case& c = GetParam();
    io.stacked_line = c.stacked;
    type(c.typed);
    int16_t value = c.value;
    ask_number("Node:", value);
    EXPECT_EQ(value, c.result);
    EXPECT_EQ(row(1), c.screen);
    EXPECT_EQ(io.stacked_line, c.left);
    if (*c.typed == '\0') {
        EXPECT_EQ(sent(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(AskNumber, LineAskNumberTest, ::testing::ValuesIn(number_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineInputTest, AskSmallNumberKeepsTheLowByte) {
    type("257\r");
    uint8_t value = 9;
    ask_small_number("Node:", value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(row(1), "Node: (0)=none, (Enter)='9'? 257");
}

TEST_F(LineInputTest, AskOrNoneAndAskNoneOfferNone) {
    type("\r\r");
    ask_or_none("Topic:", "(H)elp, ");
    ask_none("Name:");
    EXPECT_EQ(row(1), "Topic: (H)elp, (Enter)=none?");
    EXPECT_EQ(row(2), "Name: (Enter)=none?");
}

// split_word, word after word until the line is empty.
struct split_case {
    const char* name;
    std::string line;
    std::vector<std::string> words;
};
void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

class LineSplitWordTest : public ::testing::TestWithParam<split_case> {};

const split_case split_cases[] = {
    {"SemicolonAndBlank", "R;2 3", {"R", "2", "3", ""}},
    {"TwoSemicolonsGiveAnEmptyWord", "A;;B", {"A", "", "B", ""}},
    {"BlankThenCommaGiveAnEmptyWord", " \t x ,y \r", {"x", "", "y", ""}},
    {"OnlyTheFirstDelimiterGoes", "a  b", {"a", "b", ""}},
    {"ALongWordIsCutButRemovedWhole", std::string(200, 'w') + " z", {std::string(128, 'w'), "z"}},
};

TEST_P(LineSplitWordTest, RemovesOneWordAtATime) {
    const split_case& c = GetParam();
    str<255> line(c.line);
    for (const std::string& word : c.words)
        EXPECT_EQ(split_word(line), word);
    EXPECT_EQ(line, "");
}

INSTANTIATE_TEST_SUITE_P(Split, LineSplitWordTest, ::testing::ValuesIn(split_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineInputTest, NextWordTakesWordAndNumberAndEndsAStop) {
    io.stacked_line = "12A;7";
    io.line_count = 1500;  // output was stopped
    next_word();
    EXPECT_EQ(io.input_line, "12A");
    EXPECT_EQ(io.input_value, 12);
    EXPECT_EQ(io.input_line.c_str()[3], '\0');
    EXPECT_EQ(io.stacked_line, "7");
    EXPECT_EQ(io.line_count, 1);

    io.line_count = 2000;  // a redraw request is not a stop
    next_word();
    EXPECT_EQ(io.input_value, 7);
    EXPECT_EQ(io.line_count, 2000);
    next_word();
    EXPECT_EQ(io.input_line, "");
    EXPECT_EQ(io.input_value, 0);
}

TEST_F(LineInputTest, UngetWordPutsTheWordBackInFront) {
    io.stacked_line = "D 5";
    next_word();
    EXPECT_EQ(io.stacked_line, "5");
    unget_word();
    EXPECT_EQ(io.stacked_line, "D 5");
    next_word();
    next_word();
    EXPECT_EQ(io.stacked_line, "");
    unget_word();
    EXPECT_EQ(io.stacked_line, "5");  // no trailing blank

    io.input_line.clear();
    io.stacked_line = "X \r";
    unget_word();
    EXPECT_EQ(io.stacked_line, "X");
}

TEST_F(LineInputTest, AChatRequestIsShownBeforeTheQuestionIsRedrawn) {
    board_node("5");
    std::string image = usernet_image(10);
    put_node(image, 10, 5, node_rec('D', 3, "JOHN DOE"));
    put_node(image, 10, 3, node_rec('N', 0, "JANE ROE"));
    put("USERNET.XXX", image);
    put("ZULREQ", "Type DOOR 5 to join.\r\n");
    // Keys typed ahead are dropped by the redraw; these come once the question waits.
    type_when_waiting({{0, "ab\r"}});
    ask("Your name:", "");
    EXPECT_EQ(row(1), "(JANE ROE) on node (3) wants to CHAT with you!");
    EXPECT_EQ(row(2), "Type DOOR 5 to join.");
    EXPECT_EQ(row(3), "Your name: ab");
    EXPECT_EQ(io.stacked_line, "AB");
}

TEST_F(LineInputTest, ATimeWarningWhileTypingRedrawsTheQuestionWithTheKeysTyped) {
    caller.pcb_sys.rec.time_limit = 5;  // 5 minutes left: the next minute is warned of
    type("ab");
    // A minute passes before the third key; the Enter comes after the redraw.
    type_when_waiting({{60000, "c"}, {0, "\r"}});
    ask("Your name:", "");
    EXPECT_EQ(row(1), "Warning: Automatic disconnect in (4) minutes!");
    EXPECT_EQ(row(2), "Your name: abc");
    EXPECT_EQ(io.stacked_line, "ABC");
}

TEST_F(LineInputTest, RequestRedrawEmptiesTheKeysAndAsksForTheRedraw) {
    io.pending_keys = "xyz";
    request_redraw();
    EXPECT_EQ(io.pending_keys, "");
    EXPECT_EQ(io.line_count, 2000);

    io.pending_keys = "q";
    put_text("junk");
    redraw_prompt("Again: ");
    EXPECT_EQ(io.pending_keys, "");
    EXPECT_EQ(io.line_count, 1);
    EXPECT_EQ(row(1), "Again:");
    EXPECT_EQ(io.current_line, "Again: ");
}

}  // namespace
}  // namespace mardux
