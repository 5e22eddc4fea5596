// Sysop chat on the headless console: the caller on a socket through the FOSSIL
// stand-in, the sysop's keys on the local keyboard (or queued), the test
// clock. What both sides see, the colours, the word wrap, how the chat ends,
// the node status letter, the time category and the flags it leaves.
#include "sysop/sysop_chat.h"
#include "sys/hooks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "platform/wait.h"
#include "sysop/function_keys.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;

constexpr const char* f10 = "\033[21~";

// The fixture's per-second step, and then what the terminal would do after
// the escape delay: a lone ESC becomes the key 27.
void step_then_flush(int32_t elapsed, bool bell) {
    testing::run_wait_second(elapsed, bell);
    pc::keyboard_flush();
}

// What a chat looked like while it waited: its category, this node's status
// letter in the node status file, the flag.
std::string usernet_path;
char seen_category = 0;
uint8_t seen_status = 0;
bool seen_active = false;
void note_chat_state(int32_t elapsed, bool bell) {
    seen_category = time_limits.time_category;
    seen_active = session.sysop_chat_active;
    seen_status = uint8_t(testing::file_bytes(usernet_path).at(testing::record_at(2, 1)));
    step_then_flush(elapsed, bell);
}

class SysopChatTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        hooks.wait_second = step_then_flush;
        savestr(board.caller_log, path("CALLER1"));
        session.program_name = "Quorvil";
        time_limits.time_category = '0';
        key_input.key_from_remote = false;
    }
    void TearDown() override {
        if (door_fd >= 0) {
            comm_close();
            pc::env_unset("ZULFOSSIL1");
            close(door_fd);
            if (caller_fd >= 0) close(caller_fd);
            session.local_session = true;
            board.com_port = 0;
        }
        session.sysop_chat_active = false;
        DoorScreenTest::TearDown();
    }

    // A caller on the line: one end of a socket pair is the FOSSIL port.
    void caller_on_line() {
        signal(SIGPIPE, SIG_IGN);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door_fd = sv[0];
        caller_fd = sv[1];
        fcntl(caller_fd, F_SETFL, fcntl(caller_fd, F_GETFL) | O_NONBLOCK);
        pc::env_set("ZULFOSSIL1", "fd:" + std::to_string(door_fd));
        pc::env_unset("NOCD");
        session.use_fossil = true;
        session.local_session = false;
        board.com_port = 1;
        comm_open();
        ASSERT_TRUE(comm_carrier());
    }
    void caller_types(std::string_view s) const {
        ASSERT_EQ(write(caller_fd, s.data(), s.size()), ssize_t(s.size()));
    }
    // Everything the caller has received so far: the door's output goes out when it idles.
    std::string caller_got() {
        pc::idle_wait(0);
        char buf[4096];
        ssize_t n;
        while ((n = read(caller_fd, buf, sizeof buf)) > 0)
            to_caller.append(buf, size_t(n));
        return to_caller;
    }

    // The screen row below the opening line, where the chat's text begins.
    static int first_chat_row() {
        for (int r = 1; r <= 23; ++r)
            if (row(r).rfind("Press (ESC) to exit chat mode.  Sysop CHAT active at ", 0) == 0)
                return r + 1;
        return 0;
    }
    std::vector<std::string> log_lines() const {
        std::string log = get("CALLER1");
        std::vector<std::string> lines;
        for (size_t i = 0; i + 64 <= log.size(); i += 64) {
            std::string line = log.substr(i, 62);
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        return lines;
    }

    int door_fd = -1;
    int caller_fd = -1;
    std::string to_caller;
};

TEST_F(SysopChatTest, KeysFromBothSidesReachBothScreensInTheirColours) {
    caller_on_line();
    session.graphics_on = true;
    type("yo");
    caller_types("hi");
    // The sysop's keys come first (the console is looked at before the line).
    type_when_waiting({{0, "\033"}});
    sysop_chat();

    int r = first_chat_row();
    ASSERT_GT(r, 0);
    EXPECT_EQ(row(r), "yohi");
    for (int c = 1; c <= 2; ++c)
        EXPECT_EQ(pc::screen_cell(c, r).attr, 0x0A) << "the sysop's text is green";
    for (int c = 3; c <= 4; ++c)
        EXPECT_EQ(pc::screen_cell(c, r).attr, 0x0F) << "the caller's text is white";

    std::string got = caller_got();
    EXPECT_NE(got.find("\033[0;1;32my"), std::string::npos) << got;
    EXPECT_NE(got.find("\033[0;1;37mh"), std::string::npos) << got;
    EXPECT_EQ(got.find("Press (ESC)"), std::string::npos) << "that line is the sysop's only";
    EXPECT_NE(got.find("Sysop CHAT active at 12:00"), std::string::npos);
    EXPECT_NE(got.find("Sysop CHAT ended at 12:00"), std::string::npos);
    EXPECT_FALSE(session.sysop_chat_active);
    EXPECT_FALSE(session.session_ended);
}

TEST_F(SysopChatTest, AnEscapeFromTheCallerNeitherEndsTheChatNorShows) {
    caller_on_line();
    caller_types("\033a");
    type_when_waiting({{0, "b"}, {0, "\033"}});
    sysop_chat();
    int r = first_chat_row();
    ASSERT_GT(r, 0);
    EXPECT_EQ(row(r), "ab");
    EXPECT_EQ(caller_got().find("\033a"), std::string::npos);
}

TEST_F(SysopChatTest, TheCallerHangingUpEndsTheChat) {
    caller_on_line();
    caller_types("x");
    close(caller_fd);
    caller_fd = -1;
    allow_stuck_wait = true;
    sysop_chat();
    EXPECT_TRUE(session.session_ended);
    EXPECT_FALSE(session.sysop_chat_active);
    std::vector<std::string> log = log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "      Sysop CHAT ended at 12:00");
}

TEST_F(SysopChatTest, WordWrapNearTheRightMargin) {
    struct {
        const char* name;
        std::string keys;
        std::string line1, line2;
    } cases[] = {
        {"letter after a space beyond 68", std::string(69, 'x') + " a", std::string(69, 'x'), "a"},
        {"letter after a space at 68", std::string(66, 'x') + " a", std::string(66, 'x') + " a",
         ""},
        {"letter beyond 78", std::string(78, 'x') + "y", std::string(78, 'x'), "y"},
        {"letter at 78", std::string(77, 'x') + "y", std::string(77, 'x') + "y", ""},
        {"space beyond 78 is only a new line", std::string(78, 'x') + " z", std::string(78, 'x'),
         "z"},
        {"backspace at column 1", "\bq", "q", ""},
        {"backspace and delete",
         "abc\b\x7f"
         "d",
         "ad", ""},
        {"ignored keys",
         "a\n\x1a"
         "b",
         "ab", ""},
        {"carriage return", "a\rb", "a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::screen_reset(25);
        console_init();
        console_caller_window(caller_rows);
        io.pending_keys = c.keys + "\033";
        sysop_chat();
        int r = first_chat_row();
        ASSERT_GT(r, 0);
        EXPECT_EQ(row(r), c.line1);
        if (!c.line2.empty()) {
            EXPECT_EQ(row(r + 1), c.line2);
        }
    }
}

TEST_F(SysopChatTest, F10StartsTheChatFromAKeyWaitAndTheWaitPutsItsCategoryBack) {
    board_node("1");
    put("USERNET.XXX", testing::usernet_image(2));
    std::memcpy(caller.pcb_sys.rec.display_flag, " 0", 2);
    usernet_path = path("USERNET.XXX");
    hooks.wait_second = note_chat_state;
    type(f10);
    type_when_waiting({{0, f10}, {0, "k\033"}});

    EXPECT_EQ(wait_key(), no_key_code);
    EXPECT_EQ(seen_category, '7');
    EXPECT_TRUE(seen_active);
    EXPECT_EQ(seen_status, 'C');
    EXPECT_EQ(time_limits.time_category, '0') << "the interrupted wait restores its category";
    EXPECT_FALSE(session.sysop_chat_active);
    EXPECT_EQ(io.line_count, 2000) << "the waiting prompt is to be shown again";
    EXPECT_EQ(std::string(caller.pcb_sys.rec.display_flag, 2), "-1") << "the display stays on";

    // The second F10 was the nested handler's, which found the chat running.
    std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "      Sysop CHAT active at 12:00");
    EXPECT_EQ(log[1].rfind("      Sysop CHAT ended at ", 0), 0u);
    int r = first_chat_row();
    ASSERT_GT(r, 0);
    EXPECT_EQ(row(r), "k");
}

TEST_F(SysopChatTest, ASecondCallWhileAChatRunsReturnsAtOnce) {
    session.sysop_chat_active = true;
    sysop_chat();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SysopChatTest, TheChatBannerFileIsShownAndTheAnswersKept) {
    put("ZULCHAT", "Welcome to the sysop\r\n");
    io.stacked_line = "Y";
    io.pending_keys = "\033";
    sysop_chat();
    EXPECT_NE(sent().find("Welcome to the sysop"), std::string::npos);
    EXPECT_EQ(io.stacked_line.view(), "Y");
}

}  // namespace
}  // namespace mardux
