// The chat exchange file: records appended and read through the file layer on
// a real QUORVIL.CHT (empty, torn, a batch at a time, appends that fail), and each code rendered as
// node 5 shows it: node colours, the node prefix without graphics, editing codes, word wrap read
// off the PC screen, and the entry and exit announcements named from the node status file.
#include "chat/chat_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/wait.h"
#include "unit/support/chat_fixture.h"

namespace quorvil {
namespace {

using mardux::testing::DoorScreenTest;
using mardux::testing::node_rec;
using mardux::testing::put_node;
using mardux::testing::usernet_image;
using namespace mardux;

class ChatFileTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board_node("5");
        std::string image = usernet_image(10);
        put_node(image, 10, 8, node_rec('N', 0, "MARY SUE"));
        put("USERNET.XXX", image);
        prev_code = '?';
        s.own_node = 5;
    }
    void TearDown() override {
        if (s.chat_handle != -1) dos_close(s.chat_handle);
        if (s.usernet_handle != -1) dos_close(s.usernet_handle);
        DoorScreenTest::TearDown();
    }
    // The chat session's handles, as the chat opens them.
    void open_files(const std::string& chat_bytes = "") {
        put(chat_file_name, chat_bytes);
        s.chat_handle = dos_open(chat_file_name, 2);
        ASSERT_NE(s.chat_handle, -1);
        s.usernet_handle = dos_open(heap_view(board.usernet_file), 2);
        ASSERT_NE(s.usernet_handle, -1);
        ASSERT_EQ(
            dos_read(s.usernet_handle, &this_node.usernet_header, sizeof this_node.usernet_header),
            6);
    }
    void show_all(std::string_view codes, uint8_t node) {
        for (char c : codes)
            show_chat_code(s, uint8_t(c), node);
    }
    chat_session s;
    uint8_t records[2 * chat_batch_max] = {};
};

TEST_F(ChatFileTest, AnAppendIsOneWriteAndAReadTakesEveryWholeRecord) {
    open_files();
    const uint8_t hi[] = {72, 105};
    const long writes = pc::fault_calls(pc::fault_op::write);
    append_chat_codes(s, hi, 3);
    append_chat_code(s, '!', 8);
    EXPECT_EQ(pc::fault_calls(pc::fault_op::write) - writes, 2);
    EXPECT_EQ(get(chat_file_name), "H\x03i\x03!\x08");

    const long reads = pc::fault_calls(pc::fault_op::read);
    EXPECT_EQ(read_chat_records(s, records), 3);
    EXPECT_EQ(pc::fault_calls(pc::fault_op::read) - reads, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records), 6), "H\x03i\x03!\x08");
    EXPECT_EQ(s.read_pos, 6);
    EXPECT_EQ(read_chat_records(s, records), 0);
    EXPECT_EQ(s.read_pos, 6);
}

TEST_F(ChatFileTest, AReadTakesAtMostOneBatch) {
    std::string file;
    for (int i = 0; i <= chat_batch_max; ++i)
        file += std::string{char('a' + i % 26), '\x03'};
    open_files(file);
    EXPECT_EQ(read_chat_records(s, records), chat_batch_max);
    EXPECT_EQ(read_chat_records(s, records), 1);
    EXPECT_EQ(records[0], 'a' + chat_batch_max % 26);
    EXPECT_EQ(s.read_pos, int32_t(file.size()));
}

TEST_F(ChatFileTest, AnEmptyFileHasNoRecord) {
    open_files();
    EXPECT_EQ(read_chat_records(s, records), 0);
    EXPECT_EQ(s.read_pos, 0);
}

TEST_F(ChatFileTest, ATornRecordIsNotReadAndTheNextAppendTakesItsPlace) {
    open_files("H\x03X");
    EXPECT_EQ(read_chat_records(s, records), 1);
    EXPECT_EQ(s.read_pos, 2);
    EXPECT_EQ(read_chat_records(s, records), 0);
    append_chat_code(s, 105, 3);
    EXPECT_EQ(get(chat_file_name), "H\x03i\x03");
    EXPECT_EQ(read_chat_records(s, records), 1);
    EXPECT_EQ(records[0], 105);
    EXPECT_EQ(records[1], 3);
}

// This node's own records skip the read only where nothing of another node's
// can stand before them: at its read position.
TEST_F(ChatFileTest, OwnRecordsAtTheReadPositionCountAsRead) {
    open_files("a\x03");
    ASSERT_EQ(read_chat_records(s, records), 1);
    append_chat_code(s, 'x', 5);
    EXPECT_EQ(s.read_pos, 4);
    EXPECT_EQ(read_chat_records(s, records), 0);

    append_chat_code(s, 'b', 3);  // another node's record, unread
    append_chat_code(s, 'y', 5);
    EXPECT_EQ(s.read_pos, 4);
    ASSERT_EQ(read_chat_records(s, records), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records), 4), "b\x03y\x05");
    EXPECT_EQ(get(chat_file_name),
              "a\x03x\x05"
              "b\x03y\x05");
}

// An append reads the file events at once, its own and any other node's that came before it:
// the watch then reports the change, so another node's records are still read.
TEST_F(ChatFileTest, AnAppendReadsTheFileEventsAndTheWatchStillReportsOthersRecords) {
    open_files();
    const int watch = pc::wait_watch_file(chat_file_name);
    struct unwatch_at_end {
        int id;
        ~unwatch_at_end() { pc::wait_unwatch(id); }
    } unwatch{watch};
    if (!pc::wait_watch_sees_all(watch)) GTEST_SKIP() << "no inotify watch on this file system";
    EXPECT_TRUE(pc::wait_watch_changed(watch));  // the first call
    EXPECT_FALSE(pc::wait_watch_changed(watch));
    { std::ofstream(path(chat_file_name), std::ios::binary | std::ios::app) << "b\x03"; }
    append_chat_code(s, 'x', 5);
    EXPECT_TRUE(pc::wait_watch_changed(watch));
    ASSERT_EQ(read_chat_records(s, records), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records), 4), "b\x03x\x05");
    // Its own append alone: read, and reported once.
    append_chat_code(s, 'y', 5);
    EXPECT_TRUE(pc::wait_watch_changed(watch));
    EXPECT_FALSE(pc::wait_watch_changed(watch));
    EXPECT_EQ(read_chat_records(s, records), 0);
}

// An append whose write or seek fails: the file keeps whole records, never one
// written at a wrong place, and the next append goes on from its end.
struct failed_append_case {
    const char* name;
    const char* before;
    pc::fault_op op;
    pc::fault_kind kind;
    const char* typed;
    const char* after;
};
void PrintTo(const failed_append_case& c, std::ostream* os) {
    *os << c.name;
}

class FailedAppendTest : public ChatFileTest,
                         public ::testing::WithParamInterface<failed_append_case> {};

const failed_append_case failed_append_cases[] = {
    // A full disk stores half: 3 of 6 bytes keep one whole record, 1 of 2 none.
    {"ShortWriteKeepsWholeRecords", "a\x02", pc::fault_op::write, pc::fault_kind::short_write,
     "xyz", "a\x02x\x05"},
    {"ShortWriteOfOneRecordKeepsNothing", "a\x02", pc::fault_op::write, pc::fault_kind::short_write,
     "x", "a\x02"},
    {"ShortWriteOverATornRecord",
     "a\x02"
     "b",
     pc::fault_op::write, pc::fault_kind::short_write, "xy", "a\x02x\x05"},
    {"FailedWrite", "a\x02", pc::fault_op::write, pc::fault_kind::io_error, "xy", "a\x02"},
    // The handle stands at the start, on records the other nodes have read.
    {"FailedSeekToTheEnd",
     "a\x02"
     "b\x03",
     pc::fault_op::seek, pc::fault_kind::io_error, "xy",
     "a\x02"
     "b\x03"},
};

TEST_P(FailedAppendTest, LeavesWholeRecords) {
    const failed_append_case& c = GetParam();
    open_files(c.before);
    const std::string typed = c.typed;
    pc::fault_set(c.op, 1, c.kind);
    append_chat_codes(s, std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()),
                      5);
    pc::fault_clear();
    EXPECT_EQ(get(chat_file_name), c.after);
    append_chat_code(s, '!', 5);
    EXPECT_EQ(get(chat_file_name), std::string(c.after) + "!\x05");
}

INSTANTIATE_TEST_SUITE_P(Append, FailedAppendTest, ::testing::ValuesIn(failed_append_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatFileTest, TextFromNode3ComesInNode3sColour) {
    session.graphics_on = true;
    open_files();
    const uint8_t hi[] = {72, 105};
    append_chat_codes(s, hi, 3);
    const int count = read_chat_records(s, records);
    for (int i = 0; i < count; ++i)
        show_chat_code(s, records[2 * i], records[2 * i + 1]);
    // The node colours follow their table by number mod 7 (0 red, 1 green,
    // 2 yellow, 3 blue, ...), which also gives node 7 red and nodes 6 and 13
    // the default colour: node 3 is bright blue.
    EXPECT_EQ(sent(), "\033[0;1;34mHi");
    EXPECT_EQ(row(1), "Hi");
    EXPECT_EQ(s.last_speaker, 3);
}

// The colour that starts a node's text.
struct colour_case {
    const char* name;
    uint8_t node;
    const char* sequence;
};
void PrintTo(const colour_case& c, std::ostream* os) {
    *os << c.name;
}

class NodeColourTest : public ChatFileTest, public ::testing::WithParamInterface<colour_case> {};

const colour_case colour_cases[] = {
    {"OwnNodeBrightWhite", 5, "\033[0;1;37m"}, {"Node7Red", 7, "\033[0;1;31m"},
    {"Node14Red", 14, "\033[0;1;31m"},         {"Node6Default", 6, "\033[0m"},
    {"Node13Default", 13, "\033[0m"},
};

TEST_P(NodeColourTest, StartsTheNodesText) {
    const colour_case& c = GetParam();
    session.graphics_on = true;
    colours.colour_codes[0] = "0;1;32";  // the board's default is not the terminal's
    open_files();
    show_chat_code(s, 'x', c.node);
    show_chat_code(s, 'y', c.node);
    EXPECT_EQ(sent(), std::string(c.sequence) + "xy");
}

INSTANTIATE_TEST_SUITE_P(Colour, NodeColourTest, ::testing::ValuesIn(colour_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatFileTest, WithoutGraphicsANewSpeakerIsNamedByNumber) {
    open_files();
    show_chat_code(s, 'a', 4);  // the first speaker after "<chatting>": no prefix
    show_chat_code(s, 'b', 2);
    show_chat_code(s, 'c', 2);
    show_chat_code(s, 'd', 5);
    EXPECT_EQ(sent(), "a (2) bc (5) d");
    EXPECT_EQ(row(1), "a (2) bc (5) d");
}

// Editing and ignored codes, a blank past column 78 (a line end), a word starting in column 69.
TEST_F(ChatFileTest, ABatchSendsTheCallerWhatTheCodesOneByOneSend) {
    const std::string batch =
        "c\bd e\x1b" + std::string(73, 'f') + " hh" + std::string(65, 'j') + " kk";
    open_files();
    show_all("ab", 3);
    const std::string before = sent();
    show_all(batch, 3);
    const std::string one_by_one = sent();
    const std::string rows = row(1) + "|" + row(2) + "|" + row(3);

    TearDown();
    SetUp();
    open_files();
    show_all("ab", 3);
    ASSERT_EQ(sent(), before);
    show_chat_codes(
        s, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(batch.data()), batch.size()),
        3);
    EXPECT_EQ(sent(), one_by_one);
    EXPECT_EQ(row(1) + "|" + row(2) + "|" + row(3), rows);
}

TEST_F(ChatFileTest, BackspaceAndIgnoredCodes) {
    open_files();
    show_all("\b\x7f", 3);  // at column 1: nothing
    EXPECT_EQ(sent(), "");
    show_all("ab\b\x7f", 3);
    show_all("\n\x1a\x1b\xff", 3);
    EXPECT_EQ(sent(), "ab\b \b\b \b");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(prev_code, 255);
}

// Word wrap: what ends up on the first two screen rows.
struct wrap_case {
    const char* name;
    std::string codes;
    std::string row1, row2;
};
void PrintTo(const wrap_case& c, std::ostream* os) {
    *os << c.name;
}

class ChatWrapTest : public ChatFileTest, public ::testing::WithParamInterface<wrap_case> {};

const std::string x66(66, 'x');
const std::string x67(67, 'x');
const std::string x77(77, 'x');
const std::string x78(78, 'x');

const wrap_case wrap_cases[] = {
    {"LongLineBreaksAfter78", std::string(100, 'x'), x78, std::string(22, 'x')},
    {"WordStartingInColumn68Stays", x66 + " ab", x66 + " ab", ""},
    {"WordStartingInColumn69Wraps", x67 + " ab", x67, "ab"},
    {"SpaceInColumn78IsShown", x77 + " y", x77, "y"},
    {"SpaceBeyondColumn78IsALineEnd", x78 + " y", x78, "y"},
    {"AnIgnoredCodeAfterTheSpaceCountsAsTheLastCode",
     x67 + " \x1b"
           "ab",
     x67 + " ab", ""},
    {"EnterEndsTheLine", "ab\rcd", "ab", "cd"},
};

TEST_P(ChatWrapTest, AtTheRightMargin) {
    const wrap_case& c = GetParam();
    open_files();
    show_all(c.codes, 3);
    EXPECT_EQ(row(1), c.row1);
    EXPECT_EQ(row(2), c.row2);
}

// The codes of a batch shown together, as the chat shows what one read brought.
TEST_P(ChatWrapTest, ABatchWrapsAsTheCodesOneByOne) {
    const wrap_case& c = GetParam();
    open_files();
    show_chat_codes(
        s,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.codes.data()), c.codes.size()),
        3);
    EXPECT_EQ(row(1), c.row1);
    EXPECT_EQ(row(2), c.row2);
}

INSTANTIATE_TEST_SUITE_P(Wrap, ChatWrapTest, ::testing::ValuesIn(wrap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatFileTest, EntryAndExitAreAnnouncedByTheNodesCallerName) {
    open_files();
    show_chat_code(s, code_entered, 8);
    show_chat_code(s, 'h', 8);
    show_chat_code(s, code_left, 8);
    EXPECT_EQ(sent(),
              "\r\nMARY SUE on node 8 Entered Chat\r\nh\r\nMARY SUE on node 8 Exited Chat\r\n");
    EXPECT_EQ(row(2), "MARY SUE on node 8 Entered Chat");
    EXPECT_EQ(row(3), "h");
    EXPECT_EQ(row(4), "MARY SUE on node 8 Exited Chat");
    EXPECT_EQ(prev_code, code_left);
}

}  // namespace
}  // namespace quorvil
