// Display files: which variant is shown (graphics, language, security), the
// line handling of each mode (@X codes, "$NOMACS$", long lines, Control-Z,
// ";" in the logoff file), help topics, the door result file, DISP requests
// and the answer translation. Files are written into the test's directory.
#include "sysop/answer_translation.h"
#include "term/debug_log.h"
#include "term/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/result_files.h"
#include "sys/memory.h"
#include "term/prompt.h"
#include "unit/support/chat_fixture.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

using testing::count_of;
using testing::DoorScreenTest;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Tests write files with put, show them, and look at the bytes returned by sent. forget_sent
// separates one showing from the next. The settings that choose a variant are globals, so SetUp
// and TearDown clear the language and restore what single tests change.
class DisplayFileTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        caller.language_ext.clear();
        // One test lowers the limit to 15 and 16 bytes. Left that way, it would keep later tests
        // from getting a normal display buffer.
        saved_mem_limit = memory.dos_mem_limit;
        caller.user_rec.expert_mode = 'Y';
    }
    void TearDown() override {
        memory.dos_mem_limit = saved_mem_limit;
        caller.language_ext.clear();
        freestr(board.dl_security_file);
        session.door_res_name.clear();
        // The door result tests set NOCD and a remote session to have paths hidden. Both are
        // undone here so that later tests see paths in full.
        pc::env_unset("NOCD");
        session.local_session = true;
        DoorScreenTest::TearDown();
    }
    int32_t saved_mem_limit = 0;
};

TEST_F(DisplayFileTest, VariantsAreTriedGraphicsThenLanguageThenPlainWithSecurityFirst) {
    session.graphics_on = true;
    caller.language_ext = ".FRE";
    caller.security_level = 20;
    // The names in the order they must be tried. A G at the end marks graphics, the language is
    // the extension, and the security level replaces the first three letters, so level 20 turns
    // ZULREQ into 020REQ.
    const std::vector<std::string> order = {"020REQG.FRE", "ZULREQG.FRE", "020REQG", "ZULREQG",
                                            "020REQ.FRE",  "ZULREQ.FRE",  "020REQ",  "ZULREQ"};
    for (const std::string& name : order)
        put(name, "file " + name + "\r\n");
    // Each round removes the file just shown, so the next round must fall back to the following
    // name. The count makes sure that only one variant is shown at a time.
    for (size_t i = 0; i < order.size(); ++i) {
        forget_sent();
        display_file("ZULREQ", display_mode::ordinary);
        EXPECT_TRUE(has(sent(), "file " + order[i] + "\r\n")) << "expected " << order[i];
        EXPECT_EQ(count_of(sent(), "file "), 1u);
        std::filesystem::remove(dir / order[i]);
    }
    // With the eight files gone there is nothing left to fall back to, and the call shows no file.
    forget_sent();
    display_file("ZULREQ", display_mode::ordinary);
    EXPECT_FALSE(has(sent(), "file "));
}

TEST_F(DisplayFileTest, GraphicsVariantsNeedGraphicsAndShortNamesHaveNoSecurityVariant) {
    // Level 5 is written with three digits, so ZULMORE becomes 005MORE, which wins over the plain
    // file.
    caller.security_level = 5;
    put("ZULMOREG", "graphics\r\n");
    put("005MORE", "level five\r\n");
    put("ZULMORE", "plain\r\n");
    display_file("ZULMORE", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), "level five"));
    EXPECT_FALSE(has(sent(), "graphics"));

    // Up to three characters, or a digit in third place: no security variant.
    put("005", "short variant\r\n");
    put("ABC", "short\r\n");
    // 005 and 00590 are the names a level prefix would give ABC and AB90. They exist so that a
    // wrong choice would be seen by its word "variant".
    put("00590", "digit variant\r\n");
    put("AB90", "digit\r\n");
    forget_sent();
    display_file("ABC", display_mode::ordinary);
    display_file("AB90", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), "short\r\n"));
    EXPECT_TRUE(has(sent(), "digit\r\n"));
    EXPECT_FALSE(has(sent(), "variant"));
}

TEST_F(DisplayFileTest, NothingIsShownWhenStoppedEmptyOrMissing) {
    put("NEWS", "news\r\n");
    // A count of 1000 means that output was stopped. NEWS does exist, so only the stop can keep it
    // from being shown.
    io.line_count = 1000;
    display_file("NEWS", display_mode::ordinary);
    // Ends the stop, so that the next two calls are tested for the empty and the missing name
    // alone.
    io.line_count = 1;
    display_file("", display_mode::ordinary);
    display_file("MISSING", display_mode::ordinary);
    EXPECT_FALSE(has(sent(), "news"));
}

TEST_F(DisplayFileTest, ColourCodesMacrosAndTheEndOfTheFile) {
    session.graphics_on = true;
    session.user_first_name = "ANNA";
    // $NOMACS$ switches macro expansion off and then on again. "@X1g" is not a valid code and
    // vanishes, which joins "blue" and "end".
    put("NEWS",
        "hi $FIRST$ @X1Fblue@X1gend\r\n"
        "$NOMACS$\r\n"
        "raw $FIRST$ @X1Fblue\r\n"
        "$NOMACS$\r\n"
        "again $FIRST$\r\n"
        "last line without end");
    display_file("NEWS", display_mode::ordinary);
    std::string blue = at_x_colour("@X1F").string();
    // An empty sequence would let the checks below pass even if the colour codes were merely
    // dropped.
    ASSERT_FALSE(blue.empty());
    EXPECT_TRUE(has(sent(), "hi ANNA " + blue + "blueend\r\n"));
    EXPECT_TRUE(has(sent(), "raw $FIRST$ " + blue + "blue\r\n"));  // @X even without macros
    EXPECT_TRUE(has(sent(), "again ANNA\r\n"));
    EXPECT_FALSE(has(sent(), "NOMACS"));
    EXPECT_TRUE(has(sent(), "last line without end"));
    // The two control lines still end their (empty) line.
    EXPECT_TRUE(has(sent(), "blueend\r\n\r\nraw"));
}

// A line's acting macro acts as the line is shown, in every mode: here a
// pause between the lines before and after it.
TEST_F(DisplayFileTest, AnActingMacroOnALineActsInEveryMode) {
    const struct {
        const char* name;
        display_mode mode;
    } cases[] = {
        {"ordinary", display_mode::ordinary},
        {"logoff", display_mode::logoff},
        {"help", display_mode::help},
        {"door result", display_mode::door_result},
    };
    put("SHOW", "one\r\n@WAIT@\r\ntwo\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_sent();
        // The Enter is typed ahead so that the pause has its answer and the display can go on.
        type("\r");
        display_file("SHOW", c.mode);
        size_t one = sent().find("one");
        size_t pause = sent().find("Press (Enter) to continue: ");
        size_t two = sent().find("two");
        // find returns npos, the largest size_t, when the text is missing. Without these checks a
        // lost "two" would still pass as coming after the pause.
        ASSERT_NE(one, std::string::npos);
        ASSERT_NE(pause, std::string::npos);
        ASSERT_NE(two, std::string::npos);
        EXPECT_LT(one, pause);
        EXPECT_LT(pause, two);
        EXPECT_EQ(sent().find("@WAIT@"), std::string::npos);
    }
}

TEST_F(DisplayFileTest, ControlZEndsTheFile) {
    // The mark stands in the middle of a line: the text before it on that line is still shown, the
    // rest of the file is not. The escape ends at the "t", which is no hex digit.
    put("NEWS", "one\r\ntwo\x1athree\r\n");
    display_file("NEWS", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), "one\r\ntwo"));
    EXPECT_FALSE(has(sent(), "three"));
}

TEST_F(DisplayFileTest, LongLinesArriveWhole) {
    session.graphics_on = true;
    std::string long_line;
    for (int i = 0; i < 300; ++i)
        long_line += char('a' + i % 26);
    // A colour code where the line reaches its limit keeps its whole sequence.
    std::string at_limit = std::string(247, 'x') + "@X1F" + "tail";
    // The first two lines of 300 characters test plain text. In the last one, 247 characters and
    // the nine of ESC[0;1;44m make 256, so the sequence straddles position 255 and must not be
    // split.
    put("LONG", long_line + "\r\n" + long_line + "\r\n" + at_limit);
    display_file("LONG", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), long_line + "\r\n" + long_line + "\r\n"));
    EXPECT_TRUE(has(sent(), std::string(247, 'x') + at_x_colour("@X1F").string() + "tail"));
}

TEST_F(DisplayFileTest, LogoffFileTurnsALeadingSemicolonIntoABlank) {
    session.user_first_name = "ANNA";
    // Only a semicolon in the first column is replaced. The one after the name and the one in
    // "x;y" stay, and macros are still expanded.
    put("LOGOFF", ";Bye $FIRST$;\r\nx;y\r\n");
    display_file("LOGOFF", display_mode::logoff);
    EXPECT_TRUE(has(sent(), " Bye ANNA;\r\nx;y\r\n"));
}

TEST_F(DisplayFileTest, AShortOfMemoryRefusesAndASmallBufferStillShowsAll) {
    put("NEWS", "first line\r\nsecond line\r\n");
    // A paragraph is 16 bytes, so 15 bytes round down to no paragraphs and no buffer can be had.
    memory.dos_mem_limit = 15;  // less than a paragraph: a quarter of nothing
    display_file("NEWS", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), "Can't allocate DISPLAY_FILE buffer!"));
    EXPECT_FALSE(has(sent(), "first line"));

    // One paragraph is enough: a quarter of its 16 bytes gives blocks of four, so "first line" is
    // read in several pieces and must be put together again.
    memory.dos_mem_limit = 16;  // four-byte blocks
    forget_sent();
    display_file("NEWS", display_mode::ordinary);
    EXPECT_TRUE(has(sent(), "first line\r\nsecond line\r\n"));
    // The display buffer must be given back when the file ends, or each showing would use up some
    // of the limit.
    EXPECT_EQ(memory.dos_paragraphs_in_use, 0u);
}

// The text before the first "~" is the introduction. A line starting with ":" names a topic, and a
// subtopic is the topic, a blank and one more word. A single "~" ends a section, while "~~" ends
// it with a pause and a fresh start.
const char* const help_file =
    "Leading text\r\n"
    "~\r\n"
    ":LOGINS\r\n"
    "Login help\r\n"
    "~\r\n"
    ":LOGINS X\r\n"
    "Sub help\r\n"
    "~~\r\n"
    ":OTHER\r\n"
    "Other help\r\n"
    "~\r\n";

TEST_F(DisplayFileTest, HelpTopicAndSubtopic) {
    put("ZULHELP", help_file);
    // "login" is lower case and shorter than the topic, yet it finds LOGINS. The empty second
    // answer, at the subtopic question, leaves the help.
    type_when_waiting({{0, "login\r"}, {0, "\r"}});
    show_help("ZULHELP");
    EXPECT_TRUE(has(sent(), "Leading text"));
    EXPECT_TRUE(has(sent(), "Topic: "));
    EXPECT_TRUE(has(sent(), "Login help"));
    EXPECT_TRUE(has(sent(), "[LOGINS] Subtopic: "));  // ':LOGINS' matched 'LOGIN' and is the topic
    EXPECT_FALSE(has(sent(), "Sub help"));
    EXPECT_FALSE(has(sent(), "Other help"));
    EXPECT_FALSE(has(sent(), ":LOGINS"));
}

TEST_F(DisplayFileTest, HelpSubtopicPausesAndStartsAgain) {
    put("ZULHELP", help_file);
    // The answers in turn: the topic, the subtopic (together "LOGINS X"), Enter for the pause
    // after "~~", and Enter to leave at the topic question that comes round again.
    type_when_waiting({{0, "logins\r"}, {0, "x\r"}, {0, "\r"}, {0, "\r"}});
    show_help("ZULHELP");
    EXPECT_TRUE(has(sent(), "Sub help"));
    EXPECT_TRUE(has(sent(), "Press (Enter) to continue:"));
    EXPECT_EQ(count_of(sent(), "Leading text"), 2u);  // shown again after '~~'
    EXPECT_FALSE(has(sent(), "Other help"));
}

TEST_F(DisplayFileTest, HelpTopicAskedInAdvanceOrNotFound) {
    put("ZULHELP", help_file);
    // A topic stacked in advance is looked up at once, so neither the introduction nor an apology
    // may appear.
    io.stacked_line = "OTHER";
    type_when_waiting({{0, "\r"}});
    show_help("ZULHELP");
    EXPECT_TRUE(has(sent(), "Other help"));
    EXPECT_FALSE(has(sent(), "Leading text"));
    EXPECT_FALSE(has(sent(), "Sorry"));

    forget_sent();
    // An unknown topic gives the apology and then falls back to the introduction and the topic
    // question, as if nothing had been stacked.
    io.stacked_line = "NOPE";
    type_when_waiting({{0, "\r"}});
    show_help("ZULHELP");
    EXPECT_TRUE(has(sent(), "Sorry, help topic not available.\r\nLeading text"));
    EXPECT_TRUE(has(sent(), "Topic: "));
}

TEST_F(DisplayFileTest, HelpfileLineSwitchesAnOrdinaryFileToHelp) {
    // The text before $HELPFILE$ is shown as usual, and the marker itself is not. The rest follows
    // the help rules, so "a" finds topic A. No "~" follows the last topic, and one typed answer is
    // enough.
    put("NEWS", "Intro\r\n$HELPFILE$\r\n~\r\n:A\r\nA text\r\n");
    type_when_waiting({{0, "a\r"}});
    show_file("NEWS");
    EXPECT_TRUE(has(sent(), "Intro"));
    EXPECT_TRUE(has(sent(), "Topic: "));
    EXPECT_TRUE(has(sent(), "A text"));
    EXPECT_FALSE(has(sent(), "HELPFILE"));
}

TEST_F(DisplayFileTest, HelpSetsTheNodeActivity) {
    board_node("2");
    put("ZULHELP", "Just text\r\n");
    show_help("ZULHELP");
    std::string image = get("USERNET.XXX");
    ASSERT_GE(image.size(), 6u);
    // The node count is stored low byte first at offset 2. The place of a node's record is worked
    // out from it, so it is read from the file and not assumed.
    uint16_t count = uint16_t(uint8_t(image[2]) | uint8_t(image[3]) << 8);
    // The record must be there in full, because substr throws when its start lies past the end of
    // the string.
    ASSERT_GE(image.size(), testing::record_at(count, 2) + 104);
    EXPECT_EQ(image.substr(testing::record_at(count, 2) + 55, 12), "Getting Help");
    EXPECT_NE(uint8_t(image[testing::record_at(count, 2)]), 255) << "no unknown status letter";
    EXPECT_TRUE(has(sent(), "Just text"));
}

TEST_F(DisplayFileTest, HelpBeforeAnyStatusKeepsTheStatusPcboardGaveTheNode) {
    board_node("2");
    std::string image = testing::usernet_image(3);
    // Node 2 already has status D before the help is shown. The help may change the activity text
    // at offset 55 but not this letter.
    testing::put_node(image, 3, 2, testing::node_rec('D', 0, "JOHN DOE", "DENVER"));
    put("USERNET.XXX", image);
    put("ZULHELP", "Just text\r\n");
    show_help("ZULHELP");
    image = get("USERNET.XXX");
    size_t rec = testing::record_at(3, 2);
    EXPECT_EQ(image[rec], 'D');
    EXPECT_EQ(image.substr(rec + 55, 12), "Getting Help");
    EXPECT_NE(uint8_t(image[testing::in_use_byte_at(3, 2)]) & testing::in_use_bit(2), 0);
}

TEST_F(DisplayFileTest, DoorResultIsShownOnceAfterABellWithPathsHiddenFromCallers) {
    // The first half is a local session, where paths stay whole and slashes turn into backslashes.
    // The file is deleted once shown, so the second call sends nothing, not even the bell.
    session.door_res_name = path("$DOOR.RES");
    put("$DOOR.RES", "Sent C:/PCB/FILES/A.ZIP (C:\\X\\B.ZIP) ok\r\n");
    show_door_result();
    EXPECT_TRUE(has(sent(), "\aSent C:\\PCB\\FILES\\A.ZIP (C:\\X\\B.ZIP) ok \r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "$DOOR.RES"));
    forget_sent();
    show_door_result();
    EXPECT_EQ(sent(), "");

    // With NOCD set and a caller who is not local, the drive and directories are cut off and the
    // file names stay.
    pc::env_set("NOCD", "1");
    board.com_port = 0;
    session.local_session = false;
    // The first showing deleted the file, so it is written again. Its last line has no line end
    // and must still be shown with its path hidden.
    put("$DOOR.RES", "Sent C:/PCB/FILES/A.ZIP (C:\\X\\B.ZIP) ok\r\nlast D:\\Y.ZIP");
    show_door_result();
    EXPECT_TRUE(has(sent(), "Sent A.ZIP (B.ZIP) ok \r\n"));
    EXPECT_TRUE(has(sent(), "last Y.ZIP"));
    EXPECT_FALSE(has(sent(), "PCB"));
}

TEST_F(DisplayFileTest, PathsAreHiddenFromCallersWithTheirBlanksKept) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"X\\C:\\D\\E.TXT next", "X\\E.TXT next \r\n"},
        {"got C:\\PCB\\A.ZIP and D:\\B.ZIP", "got A.ZIP and B.ZIP \r\n"},
        {"(C:\\X\\B.ZIP) ok", "(B.ZIP) ok \r\n"},
        {"C:\\ root", " root \r\n"},
        {"A:\\B\\C:\\D\\E", "E \r\n"},
        {"no path\\here", "no path\\here \r\n"},
    };
    pc::env_set("NOCD", "1");
    board.com_port = 0;
    session.local_session = false;
    session.door_res_name = path("$DOOR.RES");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        put("$DOOR.RES", std::string(c.line) + "\r\n");
        forget_sent();
        show_door_result();
        EXPECT_TRUE(has(sent(), c.shown)) << sent();
    }
}

TEST_F(DisplayFileTest, DispRequestNeedsTheFileAndTheDownloadCheck) {
    // Only SECRET.TXT is listed, so OPEN.TXT passes the check. A refused file and a missing one
    // give the same message.
    put("DLPATH.LST", ",SECRET.TXT,100,\r\n");
    savestr(board.dl_security_file, path("DLPATH.LST"));
    put("OPEN.TXT", "open text\r\n");
    put("SECRET.TXT", "secret text\r\n");
    disp_request("OPEN.TXT");
    EXPECT_TRUE(has(sent(), "open text"));
    disp_request("SECRET.TXT");
    EXPECT_FALSE(has(sent(), "secret text"));
    EXPECT_TRUE(has(sent(), "Rejected DISP request: SECRET.TXT"));
    disp_request("GONE.TXT");
    EXPECT_TRUE(has(sent(), "Rejected DISP request: GONE.TXT"));
}

TEST_F(DisplayFileTest, TranslationByLevelWithComments) {
    // Each line holds a level, the word to replace and its replacement. Comments after ";" and
    // empty lines are skipped.
    put("ZULXMORE",
        "; the sysop's translations\r\n"
        "  50 SECRET NEVER   ; too high for level 20\r\n"
        "\r\n"
        "20 GO Y\r\n"
        "0 LONG N NOW ; stacked after\r\n");
    // A line applies from its own level upwards: at 20 the "20 GO" line counts and the "50 SECRET"
    // line does not.
    caller.security_level = 20;
    // Only the first stacked word is replaced and the rest stays behind it, so "LONG X" becomes "N
    // NOW X".
    struct {
        const char* stacked;
        const char* after;
    } cases[] = {
        {"GO REST", "Y REST"},
        {"SECRET", "SECRET"},
        {"LONG X", "N NOW X"},
        {"go", "go"},  // the word must match exactly
        {"", ""},
    };
    for (const auto& c : cases) {
        io.stacked_line = c.stacked;
        xlat_answer("ZULXMORE");
        EXPECT_EQ(io.stacked_line, c.after) << c.stacked;
    }
    io.stacked_line = "GO";
    // Without a file name there is nothing to look up, and the answer stays as it was.
    xlat_answer("");
    EXPECT_EQ(io.stacked_line, "GO");
}

TEST_F(DisplayFileTest, TranslationNonStopSuffixAndDebugTrace) {
    put("ZULXMORE", "0 FAST Y NS\r\n");
    session.debug_log_name = path("DEBUG.OUT");
    open_debug_log();
    ASSERT_TRUE(session.debug_log_open);
    // An ordinary count, so that the -30000 for non-stop output can only come from the NS in the
    // replacement. That suffix is cut from the answer, but the trace still shows it.
    io.line_count = 5;
    io.stacked_line = "FAST LATER";
    xlat_answer("ZULXMORE");
    close_debug_log();
    EXPECT_EQ(io.stacked_line, "Y LATER");
    EXPECT_EQ(io.line_count, -30000);
    EXPECT_EQ(get("DEBUG.OUT"), "[xlat: from=FAST to=Y NS LATER]\r\n");
}

TEST_F(DisplayFileTest, TranslationPrefersTheLanguageFile) {
    caller.language_ext = ".FRE";
    put("ZULXMORE", "0 OUI NO\r\n0 A B\r\n");
    put("ZULXMORE.FRE", "0 OUI Y\r\n");
    io.stacked_line = "OUI";
    xlat_answer("ZULXMORE");
    EXPECT_EQ(io.stacked_line, "Y");
    // A stands only in the plain file. It stays unchanged because the language file replaces the
    // plain one and is not merged with it.
    io.stacked_line = "A";
    xlat_answer("ZULXMORE");
    EXPECT_EQ(io.stacked_line, "A");
}

TEST_F(DisplayFileTest, TranslationToADisplayFile) {
    // An empty list restricts no file, so the DISP request behind the translation is granted.
    put("DLPATH.LST", "");
    savestr(board.dl_security_file, path("DLPATH.LST"));
    put("ZULXMORE", "0 Q DISP-QUICK.TXT\r\n");
    put("QUICK.TXT", "quick text\r\n");
    io.stacked_line = "Q MORE";
    xlat_answer("ZULXMORE");
    EXPECT_TRUE(has(sent(), "quick text"));
    EXPECT_EQ(io.stacked_line, "MORE");  // the file's name is used up; the rest stays
}

TEST_F(DisplayFileTest, TranslationToACommandGetsTheCallersWords) {
    pc::env_unset("COMSPEC");
    // The words after MK are handed to the command, which becomes "touch MADE.TXT". The new file
    // shows that they arrived.
    put("ZULXMORE", "0 MK EXEC-touch\r\n");
    io.stacked_line = "MK MADE.TXT";
    xlat_answer("ZULXMORE");
    EXPECT_TRUE(std::filesystem::exists(dir / "MADE.TXT"));
    EXPECT_EQ(io.stacked_line.at(0), '/');
}

}  // namespace
}  // namespace mardux
