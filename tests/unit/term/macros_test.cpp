// Macro substitution: a table of texts and what they become for one known
// call (names, PCBOARD.SYS and user-record fields, message parameters, the
// test clock), then the acting macros with their effects, the restart rules,
// and random texts of macro fragments that must never break the engine.
#include "term/macros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm/console.h"
#include "comm/key_input.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/result_files.h"
#include "door/users.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/output.h"
#include "term/prompt.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

// The capture object in the fixture appends to this string. SetUp empties it, so a test finds here
// what its own call put out, such as the "\a" of a bell.
std::string shown;  // what reached std_output

// 10240 as an 8-byte MBF number: 1.25 x 2^13, exponent 129 + 13.
const uint8_t mbf_10240[8] = {0, 0, 0, 0, 0, 0, 0x20, 0x8E};
// 1536000 (1500k): 1.46484375 x 2^20.
const uint8_t mbf_1536000[8] = {0, 0, 0, 0, 0, 0x80, 0x3B, 0x95};

// Fills the field with blanks and copies the text to its front, as PCBOARD.SYS keeps text: no
// terminator is written. The text must not be longer than width, since memcpy takes its full size.
// With width 4, "" gives four blanks.
void fixed(char* field, size_t width, std::string_view text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size());
}

// The macros read global records, so SetUp writes the whole known call anew before each test, and
// a test may then change single fields without harm to the next. The expected values in the tests
// follow from the numbers set here.
class MacroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::test_clock_set({1993, 3, 5, 14, 7, 30, 0});
        // Blanks go in first because the text fields of this record are blank-filled, and the
        // assignments below then overwrite single fields. Swapping the order would wipe them.
        std::memset(&caller.pcb_sys.rec, ' ', sizeof caller.pcb_sys.rec);
        std::memcpy(caller.pcb_sys.rec.display_flag, "-1", 2);
        std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
        caller.pcb_sys.rec.port_speed.set("19200");
        caller.pcb_sys.rec.connect_speed.set("2400");
        caller.pcb_sys.rec.minutes_left = 45;
        caller.pcb_sys.rec.time_limit = 60;
        // Counted in minutes after midnight: 840 here, while the test clock stands at 14:07,
        // minute 847. That is where the 7 of @TIMEUSED@ comes from.
        caller.pcb_sys.rec.logon_minute = 14 * 60;
        caller.pcb_sys.rec.download_limit = 100;
        std::memset(&caller.user_rec, 0, sizeof caller.user_rec);
        caller.user_rec.city.set("SPRINGFIELD, IL");
        caller.user_rec.data_phone.set("555-1234");
        caller.user_rec.home_phone.set("555-9876");
        caller.user_rec.date_last_on.set("930304");
        caller.user_rec.time_last_on.set("09:15");
        caller.user_rec.expiration_date.set("941231");
        caller.user_rec.times_on = 1234;
        caller.user_rec.uploads = 7;
        caller.user_rec.downloads = 12;
        caller.user_rec.page_length = 23;
        caller.user_rec.conf_value = 3;
        caller.user_rec.result_number = 2;
        derive_session_names();  // $R$, $SCRATCH$ and $MAIL$ are the names start-up derives
        caller.user_rec.extra_dl_kbytes = 20;
        std::memcpy(caller.user_rec.daily_bytes, mbf_10240, 8);
        std::memcpy(caller.user_rec.total_dl_bytes, mbf_1536000, 8);
        caller.security_level = 20;
        caller.current_conference = 5;
        session.user_full_name = "JOHN DOE";
        session.user_first_name = "JOHN";
        session.system_dir = "C:\\PCB";
        session.home_dir = "C:\\DOORS";
        // The blanks at the end are deliberate: $SYSOP$ is expected as "THE SYSOP" between its
        // brackets, without them.
        savestr(board.sysop_name, "THE SYSOP   ");
        savestr(board.node_number, "3");
        savestr(board.function_key_texts[0], "THE BOARD");
        board.event_time = "02:30";
        board.com_port = 2;
        board.archive_ext = ".ZIP";
        msg.param2 = "two";
        msg.param3 = "three";
        msg.param4 = "four";
        // Larger than a signed 16-bit number can hold, so "40,000" comes out of $5W$ only if the
        // value is treated as unsigned or wider all the way.
        msg.param5 = 40000;
        msg.param6 = 7;
        msg.param7 = 1234567;
        std::memset(msg.param8, 0, 4);
        // Without a table every $IFMEMBER- question is answered "NO ". The reset also matters
        // because one test points this at an array on its own stack, which is gone when that test
        // ends.
        conferences.conf_table = nullptr;
        conferences.highest_conf = 0;
        session.graphics_on = false;
        session.local_session = true;
        session.debug_log_open = false;
        session.session_ended = false;
        io.printer_echo = false;
        // 5 is a value that none of the acting macros sets (they leave 1, 24 or -30000), so a test
        // can tell an untouched count from a changed one.
        io.line_count = 5;
        cursor_moved = true;
        io.current_line.clear();
        io.pending_keys.clear();
        pc::keyboard_clear();
        shown.clear();
    }
    // Gives back the strings SetUp got from savestr and returns to the real clock.
    // ValuesThatDependOnTheirFields has already freed the same three strings, so freestr must
    // accept a second call on them.
    void TearDown() override {
        freestr(board.sysop_name);
        freestr(board.node_number);
        freestr(board.function_key_texts[0]);
        session.graphics_on = false;
        session.session_ended = false;
        io.line_count = 0;
        pc::test_clock_off();
    }
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so output
    // during both is captured too. That is why SetUp clears the string as its last step.
    testing::text_capture screen{std_output, shown};
};

// The text as it is shown: expanded, with its acting macros carried out.
std::string expanded(std::string_view text) {
    // The engine works in place on a buffer of 255 characters, so a longer text would already be
    // cut here, before expansion starts.
    str<255> t = text;
    expand_and_act(t);
    return t.string();
}

TEST_F(MacroTest, ValuesOfTheCall) {
    // These come first and as ASSERT, since the byte-count rows below rest on them: 10240 / 1024
    // gives the 10k of @DAYBYTES@, and 1536000 / 1024 the 1,500k of @DLBYTES@.
    ASSERT_EQ(mbf_double_to_long(mbf_10240), 10240);
    ASSERT_EQ(mbf_double_to_long(mbf_1536000), 1536000);
    // Some rows need working out. @BYTESLEFT@ is the limit of 100k plus 20k extra less 10k used
    // today, so 110k. Names match in capitals only. With graphics off, colour macros vanish. An @X
    // without two hex digits stays in the text with a small x. $IFMEMBER- is replaced together
    // with its number and closing sign, even when these are absent, and its "NO " carries a blank.
    struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"Hello $NAME$, you have @TIMELEFT@ minutes", "Hello JOHN DOE, you have 45 minutes"},
        {"$name$ and $Name$", "$name$ and $Name$"},
        {"Total: $7L$", "Total: 1,234,567"},
        {"$5W$ $6W$ $8S$", "40,000 7 0"},
        {"$2$|$3$|$4$", "two|three|four"},
        {"$C$ @BPS@ $B$ $N$", "2400 2400 19200 2"},
        {"$R$ $@$", "$DOOR.RES @C:\\PCB\\$DOOR.NAM"},
        {"$SCRATCH$ $MAIL$", "2.ZIP 2.ZIP"},
        {"$FIRST$ @FIRST@ @USER@", "JOHN JOHN JOHN DOE"},
        {"[$SYSOP$] [$NODE$] [@BOARDNAME@]", "[THE SYSOP] [3] [THE BOARD]"},
        {"$CONF$ $CONFNUM$ @SECURITY@", "3 5 20"},
        {"$TIME$ @TIMELIMIT@ @TIMEUSED@", "45 60 7"},
        {"@BYTELIMIT@ @BYTESLEFT@", "100k 110k"},
        {"@DAYBYTES@ @DLBYTES@ @UPBYTES@", "10k 1,500k 0k"},
        {"@DLFILES@ @UPFILES@ @NUMTIMESON@", "12 7 1,234"},
        {"[@CITY@] [@DATAPHONE@] [@HOMEPHONE@]", "[SPRINGFIELD, IL] [555-1234] [555-9876]"},
        {"@EXPDATE@ @LASTDATEON@ @LASTTIMEON@", "12-31-94 03-04-93 09:15"},
        {"[@INCONF@] @NUMCALLS@ $LASTMSGNO$ $MSGCOUNT$", "[] -1 0 0"},
        {"@SYSDATE@ (@SYSTIME@)", "03-05-93 (14:07)"},
        {"$YES$/$NO$ @EVENT@ $PLAY$", "YES/NO 02:30 C:\\DOORS"},
        {"$DISP-FILE$", "$DISP-FILE$"},
        {"cost: 5$ or 6@", "cost: 5$ or 6@"},
        {"$RED$red$DEFAULT$ @X1Fx", "red x"},
        {"a$CLREOL$b", "a\033[Kb"},
        {"@X1g @Xz @X", "@x1g @xz @x"},
        {"$IFMEMBER-0$ok", "NO ok"},
        {"[$IFMEMBER-12$]", "[NO ]"},
        {"$IFMEMBER-", "NO "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expanded(c.text), c.result) << c.text;
}

TEST_F(MacroTest, ValuesThatDependOnTheirFields) {
    // The speed 11520 is shown as 115200, with the last zero put back, while 2400 further down
    // passes unchanged. A connect speed that is not a number is shown as it stands.
    caller.pcb_sys.rec.port_speed.set("11520");
    caller.pcb_sys.rec.connect_speed.set("Local");
    EXPECT_EQ(expanded("$B$ $C$"), "115200 Local");
    caller.pcb_sys.rec.port_speed.set("2400");
    EXPECT_EQ(expanded("[$B$]"), "[2400]");

    msg.param7 = -1234;
    EXPECT_EQ(expanded("$7L$"), "-1,234");
    // Three digits and a sign are four characters, so a grouping that counted the sign as a digit
    // would give "-,100".
    msg.param7 = -100;
    EXPECT_EQ(expanded("$7L$"), "-100");

    // 32767 stands for no limit. Both macros then say so, whatever was used today or granted
    // extra.
    caller.pcb_sys.rec.download_limit = 32767;
    EXPECT_EQ(expanded("@BYTELIMIT@ @BYTESLEFT@"), "Unlimited Unlimited");
    caller.pcb_sys.rec.download_limit = 5;  // 25k allowed, 10k used
    EXPECT_EQ(expanded("@BYTESLEFT@"), "15k");
    // 5k allowed less 10k used would be -5k, which is shown as 0k.
    caller.user_rec.extra_dl_kbytes = 0;  // used more than allowed: never below 0
    EXPECT_EQ(expanded("@BYTESLEFT@"), "0k");
    caller.pcb_sys.rec.download_limit = 2000;
    EXPECT_EQ(expanded("@BYTELIMIT@"), "2,000k");

    // Logged on at 23:50, now 00:10.
    caller.pcb_sys.rec.logon_minute = 23 * 60 + 50;
    // The minute of the day is now 10 and the logon minute 1430. The difference of -1420 is
    // corrected by one day of 1440 minutes, which gives 20.
    pc::test_clock_set({1993, 3, 6, 0, 10, 0, 0});
    EXPECT_EQ(expanded("@TIMEUSED@"), "20");

    // Settings that are absent leave their macro in the text.
    freestr(board.sysop_name);
    freestr(board.node_number);
    freestr(board.function_key_texts[0]);
    EXPECT_EQ(expanded("$SYSOP$ $NODE$ @BOARDNAME@"), "$SYSOP$ $NODE$ @BOARDNAME@");
}

TEST_F(MacroTest, ColoursWithGraphics) {
    session.graphics_on = true;
    EXPECT_EQ(expanded("$RED$x$GRAY$"), "\033[0;1;31mx\033[0m");
    // The first hex digit is the background and the second the foreground. 1F is bright white on
    // blue: 1 for bright and 44 for blue, with the default white left out. 0E is bright yellow,
    // 33, and its black background is left out as well.
    EXPECT_EQ(expanded("@X1F@X0E!"), "\033[0;1;44m\033[0;1;33m!");
    // A colour that is already in force is sent again, not suppressed.
    EXPECT_EQ(expanded("@X1Fa@X1Fb"), "\033[0;1;44ma\033[0;1;44mb");
    EXPECT_EQ(expanded("@X1g"), "@x1g");
    // The invalid @X1g above left the colour alone, so this is still the one set by the last @X1F.
    EXPECT_EQ(colours.current_colour, "\033[0;1;44m");
}

// One expansion replaces at most ten occurrences of a name. The last two of the twelve are reached
// only because the scan starts again after a replacement.
TEST_F(MacroTest, TwelveOccurrencesNeedTheRestart) {
    std::string text, result;
    for (int i = 0; i < 12; ++i) {
        text += "$NAME$ ";
        result += "JOHN DOE ";
    }
    EXPECT_EQ(expanded(text), result);
}

TEST_F(MacroTest, ParametersAreNotExpandedButValuesAre) {
    // Text put in for a parameter is not scanned again, so the macro stays visible and the line
    // count keeps its 5. A clear screen that was carried out would have set it to 1.
    msg.param3 = "@CLS@";
    EXPECT_EQ(expanded("file $3$"), "file @CLS@");
    EXPECT_EQ(io.line_count, 5);

    // The value of $NAME$ is scanned again, unlike a parameter, so the @BEEP@ inside the name is
    // removed from the text and rings.
    session.user_full_name = "BOB @BEEP@";
    EXPECT_EQ(expanded("Hi $NAME$!"), "Hi BOB !");
    EXPECT_EQ(shown, "\a");
}

TEST_F(MacroTest, RestartsStopAtTheLimit) {
    // Each expansion of this name brings the name back with ten more "x":
    // twenty expansions in all (the first and nineteen restarts), then the
    // scan moves on, and the text stays bounded.
    session.user_full_name = "$NAME$x";
    std::string result = expanded("$NAME$");
    // The result has 6 + 200 = 206 characters. That is below 255, so it is the restart limit that
    // ends the growth here and not the size of the buffer.
    EXPECT_EQ(result, "$NAME$" + std::string(200, 'x'));
}

TEST_F(MacroTest, ResultIsCutTo255) {
    // Forty macros of 6 characters make 240, which fits the buffer before expansion. Nine names of
    // 30 already make 270, so the macros behind them are pushed off the end and only N remains.
    session.user_full_name = std::string(30, 'N');
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "$NAME$";
    EXPECT_EQ(expanded(text), std::string(255, 'N'));
}

TEST_F(MacroTest, ActingMacros) {
    // Both occurrences become the clear-screen sequence within the text itself. The count goes to
    // 1, as after a prompt.
    EXPECT_EQ(expanded("A@CLS@B@CLS@"), "A\033[2J\f\r \rB\033[2J\f\r \r");
    EXPECT_EQ(io.line_count, 1);

    EXPECT_EQ(expanded("go $NONSTOP$on$NONSTOP$"), "go on");
    // So far below zero that no ordinary amount of output reaches the page length again, which is
    // how pauses are switched off.
    EXPECT_EQ(io.line_count, -30000);

    EXPECT_EQ(expanded("ring@BEEP@ twice@BEEP@"), "ring twice");
    EXPECT_EQ(shown, "\a");  // once per expansion, every occurrence removed

    cursor_moved = true;
    EXPECT_EQ(expanded("text before @MORE@ and after"), "");
    // Page length 23 plus one: the count at which the next more_check finds a page full. The text
    // around the macro is dropped.
    EXPECT_EQ(io.line_count, 24);
    EXPECT_FALSE(cursor_moved);
}

// Expansion itself only reports the acting macros, in the order its scans
// find them (the table's order, not the text's), and shows, asks and counts
// nothing; term/prompt carries them out.
TEST_F(MacroTest, ExpansionOnlyReportsTheActingMacros) {
    using a = macro_action;
    const std::string eleven_bells = [] {
        std::string s;
        for (int i = 0; i < 11; ++i)
            s += "@BEEP@";
        return s;
    }();
    // @MORE@ and @WAIT@ empty the text, so a macro that the table looks for later finds nothing:
    // @CLS@@WAIT@@BEEP@ reports the clear and the wait, but no bell.
    struct {
        const char* name;
        std::string text;
        const char* user;    // the caller's name, for $NAME$
        const char* param3;  // for $3$
        const char* result;
        std::vector<macro_action> actions;
    } cases[] = {
        {"NoMacro", "plain text", "JOHN DOE", "three", "plain text", {}},
        {"ValuesOnly", "Hi $NAME$", "JOHN DOE", "three", "Hi JOHN DOE", {}},
        {"ClearScreen", "A@CLS@B", "JOHN DOE", "three", "A\033[2J\f\r \rB", {a::clear_screen}},
        {"NonStop", "go $NONSTOP$on", "JOHN DOE", "three", "go on", {a::nonstop}},
        {"MoreEmptiesTheText", "text @MORE@ after", "JOHN DOE", "three", "", {a::more}},
        {"WaitEmptiesTheText", "text @WAIT@ after", "JOHN DOE", "three", "", {a::wait}},
        {"Bell", "ring@BEEP@", "JOHN DOE", "three", "ring", {a::bell}},
        {"InTheTablesOrder",
         "@BEEP@$NONSTOP$@CLS@x",
         "JOHN DOE",
         "three",
         "\033[2J\f\r \rx",
         {a::clear_screen, a::nonstop, a::bell}},
        {"NothingAfterAWait",
         "@CLS@@WAIT@@BEEP@",
         "JOHN DOE",
         "three",
         "",
         {a::clear_screen, a::wait}},
        {"FromAName", "Hi $NAME$!", "BOB @BEEP@", "three", "Hi BOB !", {a::bell}},
        {"NeverFromAParameter", "file $3$", "JOHN DOE", "@CLS@", "file @CLS@", {}},
        // One expansion removes ten of a name: the eleventh is found again.
        {"ElevenBellsRingTwice", eleven_bells, "JOHN DOE", "three", "", {a::bell, a::bell}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.user_full_name = c.user;
        msg.param3 = c.param3;
        // Carrying out a reported action would change these: a clear sets the count to 1, and
        // @MORE@ sets 24 and clears cursor_moved. Finding 5 and true afterwards shows that
        // expansion did neither.
        io.line_count = 5;
        cursor_moved = true;
        shown.clear();
        str<255> text(c.text);
        macro_actions found = expand_macros(text);
        EXPECT_EQ(text.string(), c.result);
        EXPECT_EQ(std::vector<macro_action>(found.begin(), found.end()), c.actions);
        EXPECT_EQ(io.line_count, 5);
        EXPECT_TRUE(cursor_moved);
        EXPECT_EQ(shown, "");
    }
}

TEST_F(MacroTest, WaitPausesAtOnce) {
    // Supplies the Enter the prompt waits for. The x in front of it is read as part of the answer,
    // so nothing is left pending.
    io.pending_keys = "x\r";
    EXPECT_EQ(expanded("before @WAIT@ after"), "");
    EXPECT_NE(shown.find("Press (Enter) to continue: "), std::string::npos);
    EXPECT_EQ(io.pending_keys, "");
    EXPECT_EQ(io.line_count, 1);
}

TEST_F(MacroTest, IfMemberReadsTheTableWhenThereIsOne) {
    // Conference entries of 5 bytes follow the first 119 bytes, here four of them, for conferences
    // 0 to 3. The top bit in the first byte of an entry marks membership, so byte 129 makes the
    // caller a member of conference 2.
    uint8_t table[119 + 5 * 4] = {};
    table[119 + 5 * 2] = 0x80;
    conferences.conf_table = table;
    conferences.highest_conf = 3;
    // Conference 9 lies above highest_conf and is answered "NO " without membership. The double
    // blank is the one belonging to "NO " followed by the one in the text.
    EXPECT_EQ(expanded("$IFMEMBER-2$ $IFMEMBER-1$ $IFMEMBER-9$"), "YES NO  NO ");
}

TEST_F(MacroTest, DebugTraceLinesAreLeftAlone) {
    session.debug_log_open = true;
    // The text in braces is left alone only while the log is open and the language is .FRE. The
    // next checks drop the braces and then the language, and the name is expanded each time.
    fixed(caller.pcb_sys.rec.language.c, 4, ".FRE");
    EXPECT_EQ(expanded("{$NAME$}"), "{$NAME$}");
    EXPECT_EQ(expanded("$NAME$"), "JOHN DOE");
    fixed(caller.pcb_sys.rec.language.c, 4, "");
    EXPECT_EQ(expanded("{$NAME$}"), "{JOHN DOE}");
    session.debug_log_open = false;
}

// Random texts of macro fragments and bytes: no crash, no overrun (ASan), and
// every acting macro bounded. An ended session makes @WAIT@ return at once.
TEST_F(MacroTest, RandomTextsNeverBreakTheEngine) {
    session.session_ended = true;
    const char* const fragments[] = {
        "$",          "@",    "X",    "$NAME$",      "@X",     "@X1F",      "@X00",   "@XFF",
        "$IFMEMBER-", "12",   "$3$",  "@CLS@",       "@BEEP@", "$NONSTOP$", "@MORE@", "@WAIT@",
        "$RED$",      "NAME", "$7L$", "@BYTESLEFT@", "$DISP-", " ",         "{",      "@SYSDATE@",
    };
    // A fixed seed gives the same texts in each run, so a failing round can be repeated.
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        session.graphics_on = round % 2 == 0;
        // In every third round the name contains its own macro and a colour, which drives the
        // engine to its restart limit.
        session.user_full_name = round % 3 == 0 ? "$NAME$@X1F" : "JOHN";
        msg.param3 = "@X$NAME$";
        std::string text;
        int pieces = int(rng() % 40);
        for (int i = 0; i < pieces; ++i) {
            // About one piece in five is a raw byte from 0 to 255, zero and control characters
            // included.
            if (rng() % 5 == 0)
                text += char(rng() % 256);
            else
                text += fragments[rng() % (sizeof fragments / sizeof fragments[0])];
        }
        // Up to 39 pieces of at most 11 characters can make more than 255, so the cut at the
        // buffer's end is tried as well.
        str<255> t(text);
        expand_and_act(t);
        ASSERT_LE(t.size(), 255u);
        // The terminator must stand exactly at size(), also when the buffer is full.
        ASSERT_EQ(t.c_str()[t.size()], 0);
        shown.clear();
    }
}

}  // namespace
}  // namespace mardux
