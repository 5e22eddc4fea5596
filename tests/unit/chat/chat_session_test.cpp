// The chat loop as node 5 runs it on a real QUORVIL.CHT, with keys typed on
// the local keyboard before it starts: what other nodes appended is shown in
// one read, the keys that wait go out in one write, in the order typed, with
// the text before a chat command written before it acts. An idle chat wakes
// for the minute, not for every slice of it.
#include "chat/chat_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/chat_file.h"
#include "unit/support/chat_fixture.h"

namespace quorvil {
namespace {

using mardux::testing::DoorScreenTest;
using mardux::testing::node_rec;
using mardux::testing::put_node;
using mardux::testing::usernet_image;
using namespace mardux;

// The chat file as a hook saw it (a test's hooks are plain functions).
std::string& file_seen() {
    static std::string seen;
    return seen;
}

class ChatLoopTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board_node("5");
        savestr(board.caller_log, path("CALLER5"));
        std::string image = usernet_image(10);
        put_node(image, 10, 3, node_rec('A', 0, "JANE ROE"));
        put_node(image, 10, 5, node_rec('N', 0, "JOHN DOE"));
        put("USERNET.XXX", image);
        prev_code = '?';
        file_seen().clear();
        s.own_node = 5;
    }
    void TearDown() override {
        if (s.chat_handle != -1) dos_close(s.chat_handle);
        if (s.usernet_handle != -1) dos_close(s.usernet_handle);
        hooks.before_answer = poll_chat_request;
        DoorScreenTest::TearDown();
    }
    // Opens the files as the chat does, reading from the start of `chat_bytes`.
    void open_files(const std::string& chat_bytes) {
        put(chat_file_name, chat_bytes);
        s.chat_handle = dos_open(chat_file_name, 2);
        ASSERT_NE(s.chat_handle, -1);
        s.usernet_handle = dos_open(heap_view(board.usernet_file), 2);
        ASSERT_NE(s.usernet_handle, -1);
        ASSERT_EQ(
            dos_read(s.usernet_handle, &this_node.usernet_header, sizeof this_node.usernet_header),
            6);
    }
    // Runs the chat loop; the writes it made.
    long chat_writes() {
        const long before = pc::fault_calls(pc::fault_op::write);
        chat_loop(s);
        return pc::fault_calls(pc::fault_op::write) - before;
    }
    chat_session s;
};

TEST_F(ChatLoopTest, WaitingRecordsAreShownAndWaitingKeysGoOutInOneWrite) {
    // Node 3's "Hi", this node's own "z" (skipped), node 3's "!".
    const std::string earlier = "H\x03i\x03z\x05!\x03";
    open_files(earlier);
    type("ab\x11");
    EXPECT_EQ(chat_writes(), 2);  // the entry, then the keys with the departure
    EXPECT_EQ(get(chat_file_name), earlier + "\x01\x05" + "a\x05" + "b\x05" + "\x11\x05");
    // Every record there is shown before the keys typed, which leave the chat.
    const std::string& text = sent();
    const size_t his = text.find("Hi!");
    ASSERT_NE(his, std::string::npos) << text;
    EXPECT_LT(his, text.find("ab", his));
    EXPECT_EQ(text.find('z'), std::string::npos);
    EXPECT_NE(text.find("JOHN DOE on node 5 Exited Chat"), std::string::npos);
}

// The chat file when line input asks for the node to call.
void see_file_before_answer() {
    file_seen() = mardux::testing::file_bytes(std::filesystem::current_path() / chat_file_name);
}

TEST_F(ChatLoopTest, TextTypedBeforeAChatCommandIsWrittenBeforeItActs) {
    open_files("");
    hooks.before_answer = see_file_before_answer;
    // Text, the who list, text, a call to node 3 (its number answered), text and leave.
    type(
        "ab\x17"
        "cd\x03"
        "3\r"
        "ef\x11");
    EXPECT_EQ(chat_writes(), 5);  // the entry, "ab", "cd", the request, "ef" with the departure
    const std::string entry_to_cd = std::string("\x01\x05") + "a\x05" + "b\x05" + "c\x05" + "d\x05";
    EXPECT_EQ(file_seen(), entry_to_cd);
    EXPECT_EQ(get(chat_file_name), entry_to_cd + "e\x05" + "f\x05" + "\x11\x05");
    EXPECT_NE(sent().find("Chat request sent!"), std::string::npos) << sent();
}

TEST_F(ChatLoopTest, AnIdleChatWakesOnceAMinute) {
    // Three minutes to go: the time limit ends the chat after three idle minutes.
    caller.pcb_sys.rec.time_limit = 3;
    open_files("");
    allow_stuck_wait = true;
    const long reads = pc::fault_calls(pc::fault_op::read);
    chat_loop(s);
    EXPECT_TRUE(session.session_ended);
    EXPECT_EQ(pc::ms_since_midnight(), (12 * 60 + 3) * 60000);
    // One read of the chat file per pass, and one of the node status file for the departure.
    EXPECT_LE(pc::fault_calls(pc::fault_op::read) - reads, 8);
    EXPECT_EQ(get(chat_file_name), std::string("\x01\x05") + "\x11\x05");
}

}  // namespace
}  // namespace quorvil
