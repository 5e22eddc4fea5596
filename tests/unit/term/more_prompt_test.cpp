// The More prompt: when it comes (by lines counted and by the cursor row of a
// positioned screen), what each answer does to line_count and the stacked
// answers, the input state and colour put back afterwards, help, and the
// input-error limit. Lines are put out through the output core; the answers
// are typed on the local keyboard of the headless console.
#include "term/pager.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "door/pcboard_dat.h"
#include "sys/memory.h"
#include "term/file_flags.h"
#include "term/prompt.h"
#include "unit/support/chat_fixture.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

using testing::count_of;
using testing::DoorScreenTest;

// Most tests here work alike: they set the line count so that a question is or is not due, type
// the answers ahead, and call more_check, which returns true when the output should stop.
class MorePromptTest : public DoorScreenTest {
  protected:
    // Counts over everything sent since the last forget_sent, so the numbers expected later in a
    // test include its earlier questions.
    static size_t prompts() { return count_of(sent(), "More:"); }
};

// After how many line ends since the last prompt the question comes.
struct page_case {
    const char* name;
    uint8_t page_length;
    bool no_more;
    int pause_after;  // 0: never, not even past 999 lines (the stopped count)
};
// GoogleTest calls this to show a parameter, and would otherwise print the bytes of the struct.
void PrintTo(const page_case& c, std::ostream* os) {
    *os << c.name;
}

class MorePageTest : public MorePromptTest, public ::testing::WithParamInterface<page_case> {};

// 6 is the shortest page that pauses; at 5 and below the length counts as no paging at all.
const page_case page_cases[] = {
    {"PageOf23", 23, false, 23},
    {"PageOf6", 6, false, 6},
    {"PageOf5NeverPauses", 5, false, 0},
    {"PageOf0NeverPauses", 0, false, 0},
    {"NoMorePromptsNeverPauses", 23, true, 0},
};

TEST_P(MorePageTest, PausesAfterAScreenful) {
    const page_case& c = GetParam();
    caller.user_rec.page_length = c.page_length;
    session.no_more_prompts = c.no_more;
    // One Enter is enough, because the loop ends at the first question.
    type("\r");
    io.line_count = 1;  // as a prompt leaves it
    int paused_at = 0;
    // The count starts at 1, so 23 lines bring it to 24, one above the page length, and the
    // question comes. 1200 lines without a pause would pass 999, from where a count means stopped
    // output, and the EXPECT_FALSE inside would catch that.
    for (int i = 1; i <= 1200 && paused_at == 0; ++i) {
        show_line("text");
        EXPECT_FALSE(more_check());
        if (prompts() > 0) paused_at = i;
    }
    EXPECT_EQ(paused_at, c.pause_after);
    if (paused_at != 0) {
        EXPECT_EQ(io.line_count, 1);
        EXPECT_EQ(row(console_where_y()), "");  // the question's line is erased
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Page, MorePageTest, ::testing::ValuesIn(page_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MorePromptTest, QuestionShowsTheTimeLeftUnlessTheSysopIsLocal) {
    caller.pcb_sys.rec.time_limit = 45;
    caller.user_rec.page_length = 23;
    // One more than the page length makes the question due at once, without showing any lines.
    io.line_count = 24;
    type("\r");
    more_check();
    EXPECT_NE(sent().find("(45 left) More: (Enter) or (Y)es, (N)o, (NS)non-stop? "),
              std::string::npos);

    session.door_mode = 'K';
    // Without this the search for "left" below would find the first question again.
    forget_sent();
    io.line_count = 24;
    type("\r");
    more_check();
    EXPECT_NE(sent().find("More: (Enter) or (Y)es, (N)o, (NS)non-stop? "), std::string::npos);
    EXPECT_EQ(sent().find("left"), std::string::npos);
}

// One answer at a due prompt, with an answer pending from an earlier question.
struct answer_case {
    const char* name;
    const char* typed;
    // What more_check must return: true tells the caller to end its output.
    bool stop;
    int16_t line_count;
    const char* stacked;  // stacked_line afterwards
};
void PrintTo(const answer_case& c, std::ostream* os) {
    *os << c.name;
}

class MoreAnswerTest : public MorePromptTest, public ::testing::WithParamInterface<answer_case> {};

// A count of 1 starts a new page, -30000 switches pauses off and 1000 marks the output as stopped.
// PENDING survives unless the answer brings words of its own: "n x" leaves X, and a command stays
// whole, in capitals.
const answer_case more_answer_cases[] = {
    {"EnterGoesOn", "\r", false, 1, "PENDING"},
    {"YesGoesOn", "y\r", false, 1, "PENDING"},
    {"NsIsNonStop", "ns\r", false, -30000, "PENDING"},
    // The suffix is cut as the answer is read, but the pause sets the count back to 1.
    {"YesNsPausesAsBefore", "y;ns\r", false, 1, "PENDING"},
    {"NoStops", "n\r", true, 1000, "PENDING"},
    {"NoKeepsTheRestOfTheLine", "n x\r", true, 1000, "X"},
    {"ACommandStopsAndStaysForTheNextQuestion", "d 5\r", true, 1000, "D 5"},
};

TEST_P(MoreAnswerTest, DecidesAndRestores) {
    const answer_case& c = GetParam();
    caller.user_rec.page_length = 23;
    io.stacked_line = "PENDING";
    // The prompt reads its answer through the same input state, so it has to put this back for the
    // question that was being worked on.
    io.input_line = "KEEP";
    io.line_count = 24;
    type(c.typed);
    EXPECT_EQ(more_check(), c.stop);
    EXPECT_EQ(io.line_count, c.line_count);
    EXPECT_EQ(io.stacked_line, c.stacked);
    EXPECT_EQ(io.input_line, "KEEP");
    EXPECT_EQ(prompts(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answer, MoreAnswerTest, ::testing::ValuesIn(more_answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop lives in the line count: n leaves it at 1000 and further lines only raise it, so each
// check returns true without asking again.
TEST_F(MorePromptTest, NoKeepsStoppingUntilTheNextQuestion) {
    caller.user_rec.page_length = 23;
    io.line_count = 24;
    type("n\r");
    EXPECT_TRUE(more_check());
    show_line("more");
    EXPECT_TRUE(more_check());
    EXPECT_TRUE(more_check());
    EXPECT_EQ(prompts(), 1u);
    next_word();  // the next question ends the stop
    EXPECT_FALSE(more_check());
}

TEST_F(MorePromptTest, NonStopRunsWithoutPausesUntilAQuestion) {
    caller.user_rec.page_length = 23;
    io.line_count = 24;
    type("ns\r");
    EXPECT_FALSE(more_check());
    // From -30000, a hundred lines reach only -29900, far from the 24 that would bring a question.
    for (int i = 0; i < 100; ++i) {
        show_line("text");
        EXPECT_FALSE(more_check());
    }
    EXPECT_EQ(prompts(), 1u);
    // The first Enter answers "Next:", the second the More question that falls due after 23 lines.
    type("\r\r");
    ask("Next:", "");  // a question sets the count back: pauses return
    for (int i = 0; i < 23; ++i) {
        show_line("text");
        more_check();
    }
    EXPECT_EQ(prompts(), 2u);
}

TEST_F(MorePromptTest, TheColourBeforeTheQuestionIsSentAgainAfterIt) {
    session.graphics_on = true;
    caller.user_rec.page_length = 23;
    // Blinking and a red background are included so that a colour put back only in part would
    // show.
    colours.current_colour = "\033[0;1;33;5;41m";
    io.line_count = 24;
    type("\r");
    EXPECT_FALSE(more_check());
    EXPECT_NE(sent().find("\033[0;1;33mMore:"), std::string::npos);
    std::string tail = "\033[0;1;33;5;41m";
    ASSERT_GE(sent().size(), tail.size());
    // The old colour must be the very last thing sent, after the question has been erased, or the
    // caller's next line would appear in the prompt's yellow.
    EXPECT_EQ(sent().substr(sent().size() - tail.size()), tail);
    EXPECT_EQ(colours.current_colour, tail);
}

TEST_F(MorePromptTest, HelpIsShownAndTheQuestionAskedAgain) {
    caller.user_rec.page_length = 23;
    put("ZULMORE", "Y goes on, N stops.\r\n");
    io.line_count = 24;
    // The question mark asks for help, and the second Enter answers the question when it is put
    // again.
    type("?\r\r");
    EXPECT_FALSE(more_check());
    EXPECT_NE(sent().find("Y goes on, N stops."), std::string::npos);
    EXPECT_EQ(prompts(), 2u);
}

// The sysop's translation file decides what an answer means before the prompt does.
TEST_F(MorePromptTest, AnswersAreTranslatedBeforeTheyAreJudged) {
    caller.user_rec.page_length = 23;
    caller.security_level = 20;
    // In the lines of this file a semicolon starts a remark and leading blanks are allowed. The
    // number is the security level a caller needs: SKIP wants 99 and the caller has 20, so it is
    // not translated and counts as a command, which stops the output and stays stacked.
    put("ZULXMORE", "; level, word, replacement\r\n0 GO Y\r\n 0 HALT N ; stop\r\n99 SKIP NS\r\n");
    struct {
        const char* typed;
        bool stop;
        const char* stacked;
    } cases[] = {{"go\r", false, ""}, {"halt\r", true, ""}, {"skip\r", true, "SKIP"}};
    for (const auto& c : cases) {
        io.stacked_line.clear();
        io.line_count = 24;
        type(c.typed);
        EXPECT_EQ(more_check(), c.stop) << c.typed;
        EXPECT_EQ(io.stacked_line, c.stacked) << c.typed;
    }
    EXPECT_EQ(prompts(), 3u);
}

TEST_F(MorePromptTest, TranslationToADisplayFileShowsItAndGoesOn) {
    caller.user_rec.page_length = 23;
    put("DLPATH.LST", "");
    savestr(board.dl_security_file, path("DLPATH.LST"));
    // A replacement that starts with DISP- names a file to show. Showing it settles the answer, so
    // output goes on without a second question.
    put("ZULXMORE", "0 Q DISP-QUICK.TXT\r\n");
    put("QUICK.TXT", "quick text\r\n");
    io.line_count = 24;
    type("q\r");
    EXPECT_FALSE(more_check());
    EXPECT_NE(sent().find("quick text"), std::string::npos);
    EXPECT_EQ(prompts(), 1u);
    freestr(board.dl_security_file);
}

TEST_F(MorePromptTest, FlagAnswerFlagsNamesAndAsksAgain) {
    flagged_files.clear();
    caller.user_rec.page_length = 23;
    io.line_count = 24;
    // Names given on the same line are flagged at once, in capitals and with a blank between them.
    // The last Enter answers the repeated question.
    type("f a.zip;b.zip\r\r");
    EXPECT_FALSE(more_check());
    EXPECT_EQ(flagged_files, "A.ZIP B.ZIP");
    EXPECT_EQ(prompts(), 2u);

    io.line_count = 24;
    // A bare f first lists what is flagged and asks for names, c.zip is added to the list, and n
    // then stops the output at the repeated question.
    type("f\rc.zip\rn\r");
    EXPECT_TRUE(more_check());
    EXPECT_NE(sent().find("Flagged files: A.ZIP B.ZIP"), std::string::npos);
    EXPECT_NE(sent().find("Filename(s) to flag: (U)nflag, (Enter)=none? "), std::string::npos);
    EXPECT_EQ(flagged_files, "A.ZIP B.ZIP C.ZIP");
    flagged_files.clear();
}

TEST_F(MorePromptTest, TheTwentiethQuestionInOnePauseEndsTheSession) {
    caller.user_rec.page_length = 23;
    put("ZULMORE", "Y goes on, N stops.\r\n");
    // Errors left from earlier input. more_check sets the count to 0 when it starts, so the limit
    // applies to the questions of this one pause.
    answer_checks.input_error_count = 3;
    io.line_count = 24;
    std::string typed;
    // Nineteen requests for help use up nineteen questions. The twentieth has no answer waiting:
    // reaching it ends the session, and more_check reports a stop.
    for (int i = 0; i < 19; ++i)
        typed += "?\r";
    type(typed);
    EXPECT_TRUE(more_check());
    EXPECT_TRUE(session.session_ended);
    EXPECT_NE(sent().find("Excessive Input Errors!"), std::string::npos);
}

TEST_F(MorePromptTest, APositionedScreenIsCountedByItsCursorRow) {
    caller.user_rec.page_length = 10;
    // Three lines are no full page of 10, so the pause below comes from row 15 alone, which counts
    // because cursor_moved is set. The prompt then clears the flag.
    io.line_count = 3;
    console_goto(1, 15);
    cursor_moved = true;
    type("\r");
    EXPECT_FALSE(more_check());
    EXPECT_EQ(prompts(), 1u);
    EXPECT_FALSE(cursor_moved);

    // Without positioning only the lines count.
    io.line_count = 3;
    console_goto(1, 15);
    EXPECT_FALSE(more_check());
    EXPECT_EQ(prompts(), 1u);
}

TEST_F(MorePromptTest, StoppedOutputOrAnEndedSessionStopsAtOnce) {
    caller.user_rec.page_length = 23;
    answer_checks.input_error_count = 5;
    // Above 999 the output counts as stopped, so the answer is true without a question.
    io.line_count = 1500;
    EXPECT_TRUE(more_check());
    EXPECT_EQ(answer_checks.input_error_count, 0);  // reset, and not put back on this path
    io.line_count = 24;
    // A question would be due at 24, but an ended session has nobody to answer it.
    session.session_ended = true;
    EXPECT_TRUE(more_check());
    EXPECT_EQ(prompts(), 0u);

    // A prompt that was answered puts the count back.
    session.session_ended = false;
    answer_checks.input_error_count = 5;
    type("\r");
    EXPECT_FALSE(more_check());
    EXPECT_EQ(answer_checks.input_error_count, 5);
}

TEST_F(MorePromptTest, WaitEnterLeavesWhatWasTypedForTheNextQuestion) {
    io.stacked_line = "OLD";
    io.input_line = "OLD";
    // The typed word replaces the OLD in both lines, in capitals, so the next question can take it
    // as its answer.
    type("abc\r");
    wait_enter();
    EXPECT_NE(sent().find("Press (Enter) to continue: "), std::string::npos);
    EXPECT_EQ(io.stacked_line, "ABC");
    EXPECT_EQ(io.input_line, "ABC");  // the translation took the word and put it back
    EXPECT_EQ(io.line_count, 1);
    EXPECT_EQ(row(console_where_y()), "");
}

TEST_F(MorePromptTest, ForceMoreAndPauseIfNovice) {
    caller.user_rec.page_length = 23;
    cursor_moved = true;
    // Asks nothing itself: it sets the count to page length plus one, so the next more_check
    // pauses.
    force_more();
    EXPECT_EQ(io.line_count, 24);
    EXPECT_FALSE(cursor_moved);

    // None of the three calls that follow may pause: an expert is never held up, a count of 1
    // means nothing was shown since the last prompt, and 1000 means the output was stopped.
    io.line_count = 5;
    caller.user_rec.expert_mode = 'Y';
    pause_if_novice();
    io.line_count = 1;
    caller.user_rec.expert_mode = 'N';
    pause_if_novice();
    io.line_count = 1000;
    pause_if_novice();
    EXPECT_EQ(count_of(sent(), "Press (Enter)"), 0u);

    io.line_count = 5;
    // Typed only now, for the one call that really asks: a novice with lines on the screen.
    type("\r");
    pause_if_novice();
    EXPECT_EQ(count_of(sent(), "Press (Enter)"), 1u);
}

}  // namespace
}  // namespace mardux
