// Prompts: the acting macros of a shown text, a caller's name among the
// values that bring them in, are carried out in the order found and before
// the text goes out; a question's own text acts the same way. Keys are typed
// on the local keyboard of the headless console; what is shown is read from
// the bytes sent.
#include "term/prompt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "term/pager.h"
#include "unit/support/chat_fixture.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

using testing::count_of;
using testing::DoorScreenTest;

class PromptTest : public DoorScreenTest {};

// One text shown by show_macro_text, with the caller's name as given.
struct acting_case {
    const char* name;
    const char* user;
    const char* text;
    int16_t count_before;
    const char* sent;
    int16_t count_after;
};
void PrintTo(const acting_case& c, std::ostream* os) {
    *os << c.name;
}

class PromptActingTest : public PromptTest, public ::testing::WithParamInterface<acting_case> {};

const acting_case acting_cases[] = {
    {"ClearScreenInANameStartsAPage", "@CLS@", "Hi $NAME$", 20, "Hi \033[2J\f\r \r", 1},
    // The count is set before the text goes out, so a pending abort is not echoed.
    {"ClearScreenComesBeforeTheAbortEcho", "ANN", "@CLS@x", 9000, "\033[2J\f\r \rx", 1},
    {"WithoutActionsAnAbortIsEchoed", "ANN", "$NAME$", 9000, "^K\r\nANN", 2001},
    {"BellInANameRingsBeforeTheText", "@BEEP@BOB", "$NAME$!", 5, "\aBOB!", 5},
    {"NonStopInAName", "$NONSTOP$ANN", "Hi $NAME$", 5, "Hi ANN", -30000},
    // The name's @CLS@ is found before $NONSTOP$, and carried out first.
    {"ActionsAreCarriedOutInTheOrderFound", "@CLS@", "$NONSTOP$$NAME$", 5, "\033[2J\f\r \r",
     -30000},
};

TEST_P(PromptActingTest, ActsBeforeTheTextIsShown) {
    const acting_case& c = GetParam();
    session.user_full_name = c.user;
    io.line_count = c.count_before;
    show_macro_text(c.text);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(io.line_count, c.count_after);
}

INSTANTIATE_TEST_SUITE_P(Acting, PromptActingTest, ::testing::ValuesIn(acting_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, WaitInANamePausesAndTheLineIsGone) {
    session.user_full_name = "@WAIT@";
    type("ok\r");
    show_macro_line("Hello $NAME$");
    EXPECT_NE(sent().find("Press (Enter) to continue: "), std::string::npos);
    EXPECT_EQ(sent().find("Hello"), std::string::npos);
    EXPECT_EQ(io.stacked_line, "OK");  // what was typed stays for the next question
    EXPECT_EQ(io.line_count, 2);       // the pause's new page, and the line's end
}

TEST_F(PromptTest, MoreInATextMakesTheNextMoreCheckPause) {
    caller.user_rec.page_length = 23;
    io.line_count = 3;
    cursor_moved = true;
    show_macro_line("text @MORE@");
    EXPECT_EQ(sent(), "\r\n");
    EXPECT_FALSE(cursor_moved);
    type("\r");
    EXPECT_FALSE(more_check());
    EXPECT_EQ(count_of(sent(), "More:"), 1u);
}

TEST_F(PromptTest, AQuestionWithACallersWordsActsBeforeItIsAsked) {
    session.user_full_name = "@BEEP@ ANN";
    type("y\r");
    ask("$NAME$, again?", "");
    EXPECT_EQ(sent().substr(0, 14), "\a ANN, again? ");
    EXPECT_EQ(io.stacked_line, "Y");
}

}  // namespace
}  // namespace mardux
