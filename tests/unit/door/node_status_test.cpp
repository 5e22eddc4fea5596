// The node status file against real files in a temporary directory: the
// layout's offsets, this node's record update (building the file when it does
// not fit, the in-use bit under its lock, a refused lock), the who list read
// off the PC screen, and the idle column from the caller logs' date stamps
// under the test clock.
#include "door/node_status.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
using testing::in_use_bit;
using testing::in_use_byte_at;
using testing::local_file_time;
using testing::node_rec;
using testing::put_node;
using testing::record_at;
using testing::test_node;
using testing::usernet_image;

namespace fs = std::filesystem;

class NodeStatusTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board_node("5");
        savestr(board.caller_log, path("CALLER5"));
    }
    // The caller log of `node`, last written `minutes` before the test clock.
    void stamp_log(const std::string& name, int minutes) const {
        put(name, "log\r\n");
        fs::last_write_time(dir / name,
                            local_file_time(start_time) - std::chrono::minutes(minutes));
    }
    std::string usernet() const { return get("USERNET.XXX"); }
};

TEST_F(NodeStatusTest, RecordOffsetsFollowTheBitmapSize) {
    this_node.usernet_header.node_count = 10;
    this_node.usernet_header.record_size = 104;
    EXPECT_EQ(node_record_offset(1), 10);
    EXPECT_EQ(node_record_offset(10), 946);
    const uint16_t sizes[][2] = {{0, 0},  {1, 1},  {8, 1},  {9, 2},
                                 {10, 2}, {16, 2}, {17, 3}, {1008, 126}};
    for (const auto& s : sizes)
        EXPECT_EQ(usernet_bitmap_size(s[0]), s[1]) << s[0] << " nodes";
}

// A file that does not fit this node is built anew for a multiple of ten nodes.
struct build_case {
    const char* name;
    const char* node;
    int existing;  // -1 none, 0 an empty file, else a node count
    uint16_t record_size;
    uint16_t built;
};
void PrintTo(const build_case& c, std::ostream* os) {
    *os << c.name;
}

class UsernetBuildTest : public NodeStatusTest, public ::testing::WithParamInterface<build_case> {};

const build_case build_cases[] = {
    {"Node12EmptyFileGives20", "12", 0, 104, 20}, {"Node3MissingFileGives10", "3", -1, 104, 10},
    {"Node10Gives10", "10", 0, 104, 10},          {"Node11Gives20", "11", 0, 104, 20},
    {"TooFewRecords", "12", 10, 104, 20},         {"WrongRecordSize", "5", 5, 100, 10},
};

TEST_P(UsernetBuildTest, BuildsAFileForTheNode) {
    const build_case& c = GetParam();
    savestr(board.node_number, c.node);
    if (c.existing == 0) put("USERNET.XXX", "");
    if (c.existing > 0) {
        std::string old = usernet_image(uint16_t(c.existing));
        old[4] = char(c.record_size);
        put_node(old, uint16_t(c.existing), 1, node_rec('A', 0, "OTHER NODE"));
        put("USERNET.XXX", old);
    }
    update_node_status('A', "JOHN DOE", "DALLAS, TX", "");

    uint16_t k = uint16_t(std::stoi(c.node));
    std::string expected = usernet_image(c.built);
    put_node(expected, c.built, k, node_rec('A', 0, "JOHN DOE", "DALLAS, TX"));
    EXPECT_EQ(usernet(), expected);  // every other node's record is cleared
    EXPECT_EQ(this_node.usernet_header.node_count.get(), c.built);
    EXPECT_EQ(this_node.current_node_status, 'A');
}

INSTANTIATE_TEST_SUITE_P(Build, UsernetBuildTest, ::testing::ValuesIn(build_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeStatusTest, UpdateWritesOnlyThisNodesFieldsAndItsBit) {
    std::string image = usernet_image(10);
    test_node old = node_rec('D', 3, "OLD NAME", "OLD CITY", "Old activity");
    old.unused = 0x77;
    put_node(image, 10, 5, old);
    put_node(image, 10, 4, node_rec('A', 0, "OTHER", "ELSEWHERE"));
    image[1] = 'x';  // the first bitmap is left alone
    put("USERNET.XXX", image);

    update_node_status('E', "JOHN DOE   ", "A CITY NAME LONGER THAN 25", "Reading mail");
    test_node now = node_rec('E', 3, "JOHN DOE", "A CITY NAME LONGER THAN 2", "Reading mail");
    now.unused = 0x77;  // byte 1 and the partner word keep what was read
    put_node(image, 10, 5, now);
    EXPECT_EQ(usernet(), image);

    // A blank status clears the whole record first.
    update_node_status(' ', "JOHN DOE", "", "");
    put_node(image, 10, 5, node_rec(' ', 0, "JOHN DOE"));
    EXPECT_EQ(usernet(), image);

    // No status: the record is empty and the node's bit is cleared.
    update_node_status(0, "", "", "");
    put_node(image, 10, 5, node_rec(0, 0, "", "", "", false));
    EXPECT_EQ(usernet(), image);
}

TEST_F(NodeStatusTest, TheBitOfEachNodeIsItsOwn) {
    std::string image = usernet_image(20);
    put("USERNET.XXX", image);
    for (const char* node : {"1", "8", "9", "20"}) {
        savestr(board.node_number, node);
        update_node_status('A', "X", "", "");
    }
    std::string file = usernet();
    EXPECT_EQ(uint8_t(file[in_use_byte_at(20, 1)]), 0x81);  // nodes 1 and 8
    EXPECT_EQ(uint8_t(file[in_use_byte_at(20, 9)]), 0x01);
    EXPECT_EQ(uint8_t(file[in_use_byte_at(20, 20)]), 0x08);
    EXPECT_EQ(in_use_byte_at(20, 1), 9u);
    savestr(board.node_number, "8");
    update_node_status(0, "", "", "");
    EXPECT_EQ(uint8_t(usernet()[9]), 0x01);
}

TEST_F(NodeStatusTest, ARefusedLockLeavesTheBitButWritesTheRecord) {
    std::string image = usernet_image(10);
    put_node(image, 10, 5, node_rec(0, 0, "", "", "", false));
    put("USERNET.XXX", image);
    pc::fault_set(pc::fault_op::lock, 1, pc::fault_kind::lock_refused);
    update_node_status('A', "JOHN DOE", "", "");
    put_node(image, 10, 5, node_rec('A', 0, "JOHN DOE", "", "", false));
    EXPECT_EQ(usernet(), image);

    put_node(image, 10, 5, node_rec('A', 0, "JOHN DOE"));
    put("USERNET.XXX", image);
    pc::fault_set(pc::fault_op::lock, 1, pc::fault_kind::lock_refused);
    update_node_status(0, "", "", "");
    EXPECT_NE(uint8_t(usernet()[in_use_byte_at(10, 5)]) & in_use_bit(5), 0);
    EXPECT_EQ(uint8_t(usernet()[record_at(10, 5)]), 0);
}

TEST_F(NodeStatusTest, NothingIsWrittenOnASingleNodeBoard) {
    board.multi_node = false;
    update_node_status('A', "JOHN DOE", "", "");
    EXPECT_FALSE(fs::exists(dir / "USERNET.XXX"));
}

// FAILS under UBSan (door/node_status.cpp:138, set_node_field): set_node_status
// passes an empty activity whose data pointer is null, and memcpy(field,
// nullptr, 0) is undefined; the sanitizer build aborts here.
TEST_F(NodeStatusTest, StatusAndActivityTakeTheCallersNameAndCity) {
    caller.pcb_sys.rec.full_name.set("JOHN DOE");
    caller.user_rec.city.set("DALLAS, TX");
    set_node_status('C');
    set_node_activity("Getting Help");
    std::string expected = usernet_image(10);
    put_node(expected, 10, 5, node_rec('C', 0, "JOHN DOE", "DALLAS, TX", "Getting Help"));
    EXPECT_EQ(usernet(), expected);
}

TEST_F(NodeStatusTest, WhoListShowsTheNodesInUseWithStatusAndIdleTime) {
    std::string image = usernet_image(10);
    put_node(image, 10, 1, node_rec('A', 0, "JANE ROE", "DALLAS, TX"));
    put_node(image, 10, 2, node_rec('D', 0, "NOT IN USE", "", "", false));
    put_node(image, 10, 3, node_rec(0x10, 0, "BELOW 32"));
    put_node(image, 10, 6, node_rec('N', 4, "BOB SMITH"));
    put_node(image, 10, 7,
             node_rec('U', 0, "AL", " SPACED", "Reading the very long bulletin number twelve"));
    put_node(image, 10, 10, node_rec('E', 0, "MARY SUE", "AUSTIN", "Getting Help"));
    put("USERNET.XXX", image);
    stamp_log("CALLER1", 30);
    stamp_log("CALLER6", 300);
    stamp_log("CALLER10", 239);

    show_who_list();
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "Node         Status         Idle Time         Caller Name and Location");
    EXPECT_EQ(row(3),
              "---- ---------------------- --------- --------------------------------------");
    EXPECT_EQ(row(4), "  1 *Available for Chat       30 min  JANE ROE - DALLAS, TX");
    EXPECT_EQ(row(5), "  6  Chatting with Node# 4   5 hours  BOB SMITH");
    EXPECT_EQ(row(6), "  7  Reading the very long bulleti *  AL");
    EXPECT_EQ(row(7), " 10  Getting Help            239 min  MARY SUE - AUSTIN");
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(row(9), " * = Node available for CHAT request.");
    EXPECT_EQ(console_where_y(), 10);
}

TEST_F(NodeStatusTest, WhoListInColourMarksTheAvailableNode) {
    session.graphics_on = true;
    std::string image = usernet_image(10);
    put_node(image, 10, 1, node_rec('A', 0, "JANE ROE"));
    put("USERNET.XXX", image);
    show_who_list();
    EXPECT_NE(sent().find("\033[0;1;31m  1 \033[0;1;37m*\033[0;1;32mAvailable for Chat"),
              std::string::npos);
    EXPECT_NE(sent().find("  \033[0;1;36mJANE ROE\033[K\r\n"), std::string::npos);
}

TEST_F(NodeStatusTest, WhoListWithoutTheFileShowsNothing) {
    show_who_list();
    EXPECT_EQ(sent(), "");
}

TEST_F(NodeStatusTest, WhoListStopsWhenTheCallerAnswersNo) {
    caller.user_rec.page_length = 10;
    std::string image = usernet_image(30);
    for (uint16_t k = 1; k <= 30; ++k)
        put_node(image, 30, k, node_rec('A', 0, "CALLER " + std::to_string(k)));
    put("USERNET.XXX", image);
    type("n\r");
    show_who_list();
    EXPECT_NE(sent().find("CALLER 1"), std::string::npos);
    EXPECT_EQ(sent().find("CALLER 30"), std::string::npos);
    EXPECT_NE(sent().find(" = Node available for CHAT request."), std::string::npos);
}

TEST_F(NodeStatusTest, WhoListOfMoreThan1008NodesStaysInItsBitmap) {
    std::string image = usernet_image(1100);
    put_node(image, 1100, 1, node_rec('A', 0, "FIRST"));
    put_node(image, 1100, 1008, node_rec('A', 0, "LAST LISTED"));
    put_node(image, 1100, 1009, node_rec('A', 0, "BEYOND"));
    put("USERNET.XXX", image);
    show_who_list();
    EXPECT_NE(sent().find("FIRST"), std::string::npos);
    EXPECT_NE(sent().find("1008 *"), std::string::npos);
    EXPECT_EQ(sent().find("BEYOND"), std::string::npos);
}

// FAILS under UBSan (door/node_status.cpp:233, node_idle_text): without a
// caller log (LOCAL mode frees it) heap_view gives an empty view with a null
// data pointer, and str<255>'s assign calls memmove(chars, nullptr, 0)
// (sys/str.h:36), which is undefined; the sanitizer build aborts here.
TEST_F(NodeStatusTest, WithoutACallerLogEveryNodeIsIdleStar) {
    freestr(board.caller_log);
    stamp_log("CALLER7", 30);
    EXPECT_EQ(node_idle_text(7), "*");
}

// The idle column: minutes since the listed node's caller log was written.
struct idle_case {
    const char* name;
    int minutes_ago;  // INT_MIN: no caller log
    const char* text;
};
void PrintTo(const idle_case& c, std::ostream* os) {
    *os << c.name;
}

class IdleColumnTest : public NodeStatusTest, public ::testing::WithParamInterface<idle_case> {};

const idle_case idle_cases[] = {
    {"ThirtyMinutes", 30, "30 min"},    {"JustWritten", 0, "0 min"},
    {"LastMinutes", 239, "239 min"},    {"FourHours", 240, "4 hours"},
    {"FiveHours", 300, "5 hours"},      {"ThreeDays", 3 * 1440 + 59, "72 hours"},
    {"StampInTheFuture", -10, "0 min"}, {"NoCallerLog", INT_MIN, "*"},
};

TEST_P(IdleColumnTest, FromTheCallerLogStamp) {
    const idle_case& c = GetParam();
    if (c.minutes_ago != INT_MIN) stamp_log("CALLER7", c.minutes_ago);
    EXPECT_EQ(node_idle_text(7), c.text);
}

INSTANTIATE_TEST_SUITE_P(Idle, IdleColumnTest, ::testing::ValuesIn(idle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeStatusTest, IdleLogNameDropsThisNodesDigits) {
    savestr(board.node_number, "12");
    savestr(board.caller_log, path("CALLER12"));
    stamp_log("CALLER5", 45);
    stamp_log("CALLER125", 1);
    EXPECT_EQ(node_idle_text(5), "45 min");
}

// Idle minutes are clock minutes, not elapsed ones: the board tool's who list
// counts them so too.
TEST_F(NodeStatusTest, IdleTimeCountsTheMinutesOfTheClock) {
    struct {
        pc::date_time stamp, now;
        const char* text;
    } cases[] = {
        {{2024, 3, 15, 11, 59, 59, 0}, {2024, 3, 15, 12, 0, 0, 0}, "1 min"},
        {{2024, 3, 15, 12, 0, 0, 0}, {2024, 3, 15, 12, 0, 59, 0}, "0 min"},
        {{2024, 3, 15, 8, 0, 59, 0}, {2024, 3, 15, 11, 59, 0, 0}, "239 min"},
        {{2024, 3, 15, 8, 0, 59, 0}, {2024, 3, 15, 12, 0, 0, 0}, "4 hours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pc::test_clock_set(c.now);
        put("CALLER7", "log\r\n");
        fs::last_write_time(dir / "CALLER7", local_file_time(c.stamp));
        EXPECT_EQ(caller_log_idle_text(path("CALLER7")), c.text);
    }
}

TEST_F(NodeStatusTest, IdleTimeRunsAcrossTheYearEnd) {
    pc::test_clock_set({2025, 1, 1, 0, 10, 0, 0});
    put("CALLER7", "log\r\n");
    fs::last_write_time(dir / "CALLER7", local_file_time({2024, 12, 31, 23, 50, 0, 0}));
    EXPECT_EQ(node_idle_text(7), "20 min");
}

}  // namespace
}  // namespace mardux
