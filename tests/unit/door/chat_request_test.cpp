// The invited side of a chat request: the notice read off the PC screen, the
// poll interval under the test clock (midnight included), one notice per
// session, and the boards and files on which nothing is shown.
#include "door/chat_request.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
using testing::node_rec;
using testing::put_node;
using testing::usernet_image;

const std::string notice = "(JANE ROE) on node (3) wants to CHAT with you!";

class ChatRequestTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board_node("5");
        board.node_check_interval = 30;
        image = usernet_image(10);
        put_node(image, 10, 3, node_rec('N', 0, "JANE ROE"));
        put_node(image, 10, 4, node_rec('N', 0, "BOB SMITH"));
        request_from(0);
    }
    // Node `from` leaves its number in this node's record (0: no request).
    void request_from(uint16_t from) {
        put_node(image, 10, 5, node_rec('D', from, "JOHN DOE"));
        put("USERNET.XXX", image);
    }
    static void advance_seconds(int s) { pc::test_clock_advance_ms(int64_t(s) * 1000); }
    std::string image;
};

TEST_F(ChatRequestTest, TheNoticeReplacesTheInputLineAndAsksForARedraw) {
    put("ZULREQ", "Type DOOR 5 to join.\r\n");
    request_from(3);
    put_text("Question: ab");
    io.pending_keys = "xy";
    poll_chat_request();
    EXPECT_EQ(row(1), notice);
    EXPECT_EQ(row(2), "Type DOOR 5 to join.");
    EXPECT_NE(sent().find(notice + "\a\r\n"), std::string::npos);
    EXPECT_FALSE(chat_requests.chat_poll_enabled);
    EXPECT_EQ(io.line_count, 2000);
    EXPECT_EQ(io.pending_keys, "");
    EXPECT_EQ(get("USERNET.XXX"), image);  // the request stays for the chat door to clear
}

TEST_F(ChatRequestTest, TheNoticeIsRedWithGraphics) {
    session.graphics_on = true;
    request_from(3);
    poll_chat_request();
    EXPECT_NE(sent().find("\033[0;1;31m" + notice), std::string::npos);
}

TEST_F(ChatRequestTest, PollsAtMostOncePerInterval) {
    poll_chat_request();  // 12:00:00, no request yet
    EXPECT_EQ(chat_requests.last_node_check, 12 * 3600);
    request_from(3);
    advance_seconds(10);
    poll_chat_request();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(chat_requests.last_node_check, 12 * 3600);
    advance_seconds(20);
    poll_chat_request();
    EXPECT_EQ(row(1), notice);
}

TEST_F(ChatRequestTest, OnlyTheFirstRequestOfTheSessionIsAnnounced) {
    request_from(3);
    poll_chat_request();
    forget_sent();
    request_from(4);
    advance_seconds(60);
    poll_chat_request();
    EXPECT_EQ(sent(), "");
}

TEST_F(ChatRequestTest, TheIntervalRunsOnPastMidnight) {
    request_from(3);
    chat_requests.last_node_check = 23 * 3600 + 59 * 60 + 50;
    pc::test_clock_set({2024, 3, 16, 0, 0, 5, 0});
    poll_chat_request();
    EXPECT_EQ(sent(), "");
    pc::test_clock_set({2024, 3, 16, 0, 0, 25, 0});
    poll_chat_request();
    EXPECT_EQ(row(1), notice);
}

TEST_F(ChatRequestTest, NothingOnASingleNodeBoardOrWithoutTheFile) {
    request_from(3);
    board.multi_node = false;
    poll_chat_request();
    EXPECT_EQ(sent(), "");

    board.multi_node = true;
    savestr(board.usernet_file, path("MISSING.XXX"));
    poll_chat_request();
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(chat_requests.chat_poll_enabled);
    // The next poll, an interval later, tries again.
    savestr(board.usernet_file, path("USERNET.XXX"));
    advance_seconds(30);
    poll_chat_request();
    EXPECT_EQ(row(1), notice);
}

}  // namespace
}  // namespace mardux
