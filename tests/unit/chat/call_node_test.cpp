// Control-C in the chat: the who list, the node number asked for on the local
// keyboard, and the node status file afterwards, compared byte for byte with
// what it was, so only the called node's partner word may have changed.
#include "chat/call_node.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "unit/support/chat_fixture.h"

namespace quorvil {
namespace {

using mardux::testing::DoorScreenTest;
using mardux::testing::node_rec;
using mardux::testing::put_node;
using mardux::testing::test_node;
using mardux::testing::usernet_image;
using namespace mardux;

// One row of the table: the keys typed at the prompt, the message the caller must get, and the
// node whose record must then hold a chat request.
struct call_case {
    const char* name;
    const char* typed;
    const char* message;
    uint16_t called;  // 0: no record changes
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const call_case& c, std::ostream* os) {
    *os << c.name;
}

class CallNodeTest : public DoorScreenTest, public ::testing::WithParamInterface<call_case> {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board_node("5");
        savestr(board.caller_log, path("CALLER5"));
        image = usernet_image(10);
        available = node_rec('A', 0, "JANE ROE", "DALLAS", "Waiting in chat");
        // A nonzero byte in a field the request has no business with: if the record were written
        // back with it cleared, the byte-for-byte comparison would fail.
        available.unused = 0x5A;
        put_node(image, 10, 1, available);
        put_node(image, 10, 2, node_rec('D', 0, "BOB SMITH"));
        put_node(image, 10, 5, node_rec('N', 0, "JOHN DOE"));
        put("USERNET.XXX", image);
        s.own_node = 5;
        s.usernet_handle = dos_open(heap_view(board.usernet_file), 2);
        ASSERT_NE(s.usernet_handle, -1);
        // Fills the global header and leaves the handle just past those 6 bytes.
        ASSERT_EQ(
            dos_read(s.usernet_handle, &this_node.usernet_header, sizeof this_node.usernet_header),
            6);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the open may have
        // failed and left -1 here.
        if (s.usernet_handle != -1) dos_close(s.usernet_handle);
        DoorScreenTest::TearDown();
    }
    chat_session s;
    // Starts as the bytes put on disk; the test then edits it into the bytes expected afterwards.
    std::string image;
    test_node available;
};

const call_case call_cases[] = {
    {"EnterCallsNode1", "\r", "Chat request sent!", 1},
    {"TheNumberTyped", "1\r", "Chat request sent!", 1},
    {"ALetterKeepsTheDefault", "x\r", "Chat request sent!", 1},
    {"ZeroIsInvalid", "0\r", "Invalid node number!", 0},
    {"AboveTheNodeCountIsInvalid", "11\r", "Invalid node number!", 0},
    // Checked as typed: 257 is not taken as node 1.
    {"TwoFiftySevenIsInvalid", "257\r", "Invalid node number!", 0},
    {"RunningADoorIsNotAvailable", "2\r", "Node is not available for chat!", 0},
    {"NoStatusIsNotAvailable", "3\r", "Node is not available for chat!", 0},
};

TEST_P(CallNodeTest, AsksForANodeAndLeavesTheRequest) {
    const call_case& c = GetParam();
    // The keys are supplied first, because call_node asks for them before it returns.
    type(c.typed);
    call_node(s);
    EXPECT_EQ(row(2), "Node         Status         Idle Time         Caller Name and Location");
    EXPECT_NE(sent().find("Node number to call into chat: (0)=none, (Enter)='1'? "),
              std::string::npos);
    EXPECT_NE(sent().find(std::string(c.message) + "\r\n"), std::string::npos) << sent();
    // For node 1 the expected record is `available` with partner 5, the calling node; with 0 the
    // image stays as SetUp wrote it.
    if (c.called != 0) {
        test_node called = available;
        called.partner = 5;
        put_node(image, 10, c.called, called);
    }
    EXPECT_EQ(get("USERNET.XXX"), image);
}

// The row names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Call, CallNodeTest, ::testing::ValuesIn(call_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvil
