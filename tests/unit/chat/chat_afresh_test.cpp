// The chat file starting afresh, with several nodes' sessions on one real QUORVIL.CHT in
// this process (each its own handles, as separate doors have): the append that would
// pass the size moves the file aside to QUORVIL.CH1, closed off to its mark with records
// of code 0, and starts a new one; readers finish the old file and go on at 0 in the new
// one, every record once and in order, also across two starts afresh while they slept; an
// appender on the old file sends its records to the new one; the watch follows the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat/chat_file.h"
#include "platform/files.h"
#include "platform/wait.h"
#include "unit/support/chat_fixture.h"

namespace quorvil {
namespace {

using mardux::testing::DoorScreenTest;
using namespace mardux;

// Records compared whole, without pages of them printed when they differ.
#define EXPECT_SAME(got, expected)                                               \
    do {                                                                         \
        const std::string got_ = (got), expected_ = (expected);                  \
        EXPECT_TRUE(got_ == expected_)                                           \
            << got_.size() / 2 << " records, expected " << expected_.size() / 2; \
    } while (0)

// The size the tests set: two batches' worth of single records.
constexpr int32_t size = least_chat_size;

class ChatAfreshTest : public DoorScreenTest {
  protected:
    void TearDown() override {
        for (chat_session& s : sessions) {
            if (s.watch_id != -1) pc::wait_unwatch(s.watch_id);
            close_chat_files(s);
        }
        DoorScreenTest::TearDown();
    }
    // A node entering the chat: the file opened, reading from its end.
    chat_session& enter(int16_t node) {
        chat_session& s = sessions.emplace_back();
        s.own_node = node;
        s.chat_size = size;
        s.chat_handle = open_chat_file(s);
        EXPECT_NE(s.chat_handle, -1);
        dos_lseek(s.chat_handle, 0, 2);
        s.read_pos = dos_tell();
        return s;
    }
    // `n` records of `node`, one append each, their codes counting on from `from`.
    static void type(chat_session& s, int from, int n) {
        for (int i = from; i < from + n; ++i)
            append_chat_code(s, code_of(i), uint8_t(s.own_node));
    }
    static uint8_t code_of(int i) { return uint8_t(32 + i % 200); }
    // Every record the session reads until there is none, the closing records of
    // code 0 left out (as the chat skips them), as pairs of code and node.
    static std::string read_all(chat_session& s) {
        std::string got;
        uint8_t records[2 * chat_batch_max];
        while (int n = read_chat_records(s, records))
            for (int i = 0; i < n; ++i)
                if (records[2 * i] != 0)
                    got += std::string{char(records[2 * i]), char(records[2 * i + 1])};
        return got;
    }
    static std::string records_of(int16_t node, int from, int n) {
        std::string r;
        for (int i = from; i < from + n; ++i)
            r += std::string{char(code_of(i)), char(node)};
        return r;
    }
    std::vector<chat_session> sessions;

    void SetUp() override {
        DoorScreenTest::SetUp();
        sessions.reserve(4);
    }
};

TEST_F(ChatAfreshTest, TheAppendThatWouldPassTheSizeStartsTheFileAfresh) {
    chat_session& a = enter(5);
    type(a, 0, size / 2);  // exactly the size
    EXPECT_EQ(get(chat_file_name).size(), size_t(size));
    EXPECT_FALSE(pc::name_identity(chat_aside_name).known);
    type(a, size / 2, 1);
    // The old file, moved aside, ends on its mark with records of code 0.
    const std::string old = get(chat_aside_name);
    ASSERT_EQ(old.size(), size_t(chat_mark_span + 2));
    EXPECT_SAME(old.substr(0, size), records_of(5, 0, size / 2));
    EXPECT_EQ(old.substr(size), std::string(old.size() - size, '\0'));
    EXPECT_EQ(get(chat_file_name), records_of(5, size / 2, 1));
    EXPECT_NE(a.next_handle, -1) << "appends go to the new file";
}

TEST_F(ChatAfreshTest, ReadersFinishTheOldFileThenReadTheNewFromItsStart) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    chat_session& c = enter(4);
    // 6400 single records in files of 2048: three starts afresh. b reads after every 700
    // (at most one start afresh between its reads); c reads nothing until the end.
    std::string for_b;
    for (int from = 0; from < 6400; from += 700) {
        type(a, from, std::min(700, 6400 - from));
        for_b += read_all(b);
    }
    EXPECT_SAME(for_b, records_of(5, 0, 6400));
    EXPECT_EQ(b.files_followed, 3);
    EXPECT_SAME(get(chat_file_name), records_of(5, 6144, 256));
    // c slept through all three: it reads its own file on, then the generation kept
    // (the one between is gone), then the newest, each whole and in order.
    EXPECT_SAME(read_all(c),
                records_of(5, 0, 2048) + records_of(5, 4096, 2048) + records_of(5, 6144, 256));
    EXPECT_EQ(c.files_followed, 2);
}

// A node asleep through one start afresh loses nothing: another node's records at the
// end of the old file, then the new file's, whatever the reader had read before.
TEST_F(ChatAfreshTest, ANodeAsleepThroughOneStartAfreshReadsEveryRecordOnce) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    chat_session& sleeper = enter(4);
    type(a, 0, 500);
    EXPECT_EQ(read_all(sleeper).size(), 1000u);
    type(b, 0, 1548);   // the file now holds exactly its size
    type(a, 500, 200);  // past it: the new file holds these
    ASSERT_NE(a.next_handle, -1);
    type(b, 1548, 300);  // b's handle is on the old file: these go to the new one too
    EXPECT_NE(b.next_handle, -1);
    EXPECT_SAME(read_all(sleeper),
                records_of(3, 0, 1548) + records_of(5, 500, 200) + records_of(3, 1548, 300));
    EXPECT_EQ(sleeper.files_followed, 1);
    EXPECT_SAME(get(chat_file_name), records_of(5, 500, 200) + records_of(3, 1548, 300));
    // The typing nodes read the old file to its end and follow too (their own records
    // come back; the chat skips them).
    EXPECT_SAME(read_all(a),
                records_of(3, 0, 1548) + records_of(5, 500, 200) + records_of(3, 1548, 300));
    EXPECT_EQ(a.next_handle, -1);
    EXPECT_EQ(a.files_followed, 1);
}

// A file that ends on a mark but is still the chat file is read on: a look at the name,
// nothing else.
TEST_F(ChatAfreshTest, AFileOnAMarkThatIsStillTheChatFileIsReadOn) {
    put(chat_file_name, std::string(chat_mark_span, 'x'));
    chat_session& a = enter(5);
    a.chat_size = most_chat_size;
    chat_session& b = enter(3);
    b.chat_size = most_chat_size;
    type(a, 0, 1);
    ASSERT_TRUE(chat_on_mark(int32_t(get(chat_file_name).size())));
    EXPECT_EQ(read_all(b), records_of(5, 0, 1));
    type(a, 1, 2);
    EXPECT_EQ(read_all(b), records_of(5, 1, 2));
    EXPECT_EQ(b.files_followed, 0);
    EXPECT_EQ(a.next_handle, -1);
    EXPECT_FALSE(pc::name_identity(chat_aside_name).known);
}

// The node that moved the file aside did not live to start the new one: appends stay
// on the old file, where every node still reads, until a node entering the chat makes
// the new one; the next append past the size goes there and closes the old one off.
TEST_F(ChatAfreshTest, AFileMovedAsideWithNoNewOneGoesOnUntilANodeMakesTheNewOne) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    type(a, 0, size / 2 - 1);
    ASSERT_TRUE(pc::file_rename_over(chat_file_name, chat_aside_name).ok());
    type(b, 0, 2);  // past the size, but no new file to go to
    EXPECT_FALSE(pc::name_identity(chat_file_name).known);
    EXPECT_EQ(get(chat_aside_name).size(), size_t(size + 2));
    enter(4);
    type(b, 2, 1);
    EXPECT_EQ(get(chat_file_name), records_of(3, 2, 1));
    EXPECT_TRUE(chat_on_mark(int32_t(get(chat_aside_name).size())));
    EXPECT_EQ(read_all(a), records_of(3, 0, 3));
}

// The watch is on the file the name led to; once reading goes on to the new file it
// watches that one, and another node's append to it ends a wait.
TEST_F(ChatAfreshTest, TheWatchFollowsTheName) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    b.watch_id = pc::wait_watch_file(chat_file_name);
    if (!pc::wait_watch_sees_all(b.watch_id))
        GTEST_SKIP() << "no inotify watch on this file system";
    type(a, 0, size / 2 + 1);
    read_all(b);
    ASSERT_EQ(b.files_followed, 1);
    pc::wait_read_file_events();
    EXPECT_TRUE(pc::wait_watch_changed(b.watch_id));
    EXPECT_FALSE(pc::wait_watch_changed(b.watch_id));
    type(a, size / 2 + 1, 1);
    pc::wait_read_file_events();
    EXPECT_TRUE(pc::wait_watch_changed(b.watch_id)) << "an append to the new file is seen";
    EXPECT_EQ(read_all(b), records_of(5, size / 2 + 1, 1));
}

}  // namespace
}  // namespace quorvil
