// The chat file starting afresh, with several nodes' sessions on one real QUORVIL.CHT in
// this process (each its own handles, as separate doors have): the append that would
// pass the size moves the file aside to QUORVIL.CH1, closed off to its mark with records
// of code 0, and starts a new one; readers finish the old file and go on at 0 in the new
// one, every record once and in order, also across two starts afresh while they slept; an
// appender on the old file sends its records to the new one; the watch follows the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
namespace fs = std::filesystem;

// Records compared whole, without pages of them printed when they differ.
#define EXPECT_SAME(got, expected)                                               \
    do {                                                                         \
        const std::string got_ = (got), expected_ = (expected);                  \
        EXPECT_TRUE(got_ == expected_)                                           \
            << got_.size() / 2 << " records, expected " << expected_.size() / 2; \
    } while (0)

// The size the tests set: two batches' worth of single records.
constexpr int32_t size = 4096;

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
    uint8_t records[2] = {};

    void SetUp() override {
        DoorScreenTest::SetUp();
        sessions.reserve(4);
    }
};

TEST_F(ChatAfreshTest, TheAppendThatWouldPassTheSizeStartsTheFileAfresh) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    type(a, 0, size / 2);  // exactly the size
    EXPECT_EQ(get(chat_file_name).size(), size_t(size));
    EXPECT_FALSE(pc::name_identity(chat_aside_name).known);
    EXPECT_EQ(read_all(b).size(), size_t(size));
    type(a, size / 2, 1);
    // The old file, moved aside, ends on its mark with records of code 0.
    const std::string old = get(chat_aside_name);
    ASSERT_EQ(old.size(), size_t(chat_mark_span + 2));
    EXPECT_SAME(old.substr(0, size), records_of(5, 0, size / 2));
    EXPECT_EQ(old.substr(size), std::string(old.size() - size, '\0'));
    EXPECT_EQ(get(chat_file_name), records_of(5, size / 2, 1));
    EXPECT_NE(a.next_handle, -1) << "appends go to the new file";
    // A reader passes over the closing records at once: one read finds them and moves on
    // to the mark and the new file, which the next read reads.
    const long reads = pc::fault_calls(pc::fault_op::read);
    uint8_t batch[2 * chat_batch_max];
    EXPECT_EQ(read_chat_records(b, batch), chat_batch_max);
    EXPECT_EQ(b.files_followed, 1);
    EXPECT_EQ(read_chat_records(b, batch), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(batch), 2), records_of(5, size / 2, 1));
    EXPECT_EQ(pc::fault_calls(pc::fault_op::read) - reads, 2);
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

// The node that moved the file aside did not live to start the new one (or has not
// yet): the next append past the size, or a read to the old file's end once that is
// closed off, makes the new one, and the old one is closed off.
TEST_F(ChatAfreshTest, AFileMovedAsideWithNoNewOneIsStartedByTheNextNode) {
    chat_session& a = enter(5);
    chat_session& b = enter(3);
    type(a, 0, size / 2 - 1);
    ASSERT_TRUE(pc::file_rename_over(chat_file_name, chat_aside_name).ok());
    type(b, 0, 1);  // within the size: it goes where the others still read
    type(b, 1, 1);  // past it
    EXPECT_EQ(get(chat_file_name), records_of(3, 1, 1));
    EXPECT_TRUE(chat_on_mark(int32_t(get(chat_aside_name).size())));
    EXPECT_EQ(read_all(a), records_of(3, 0, 2));

    // Again, with a reader the first to find the old file closed off.
    ASSERT_TRUE(pc::file_rename_over(chat_file_name, chat_aside_name).ok());
    {
        const int16_t h = dos_open(chat_aside_name, 2);
        dos_lseek(h, chat_mark_span + 2, 0);
        dos_write(h, records, 0);
        dos_close(h);
    }
    EXPECT_EQ(read_all(a), "");
    EXPECT_TRUE(pc::name_identity(chat_file_name).known) << "the reader made the new file";
    type(b, 2, 1);
    EXPECT_EQ(read_all(a), records_of(3, 2, 1));
}

// A chat file elsewhere than the chat's directory (a session that names no directory
// for a file it did not open by its name) is never sent to the current directory's.
TEST_F(ChatAfreshTest, AFileByAnotherNameIsNeverLeft) {
    fs::create_directory(dir / "other");
    put("other/" + std::string(chat_file_name), std::string(chat_mark_span, 'x'));
    chat_session& a = sessions.emplace_back();
    a.own_node = 5;
    a.chat_size = size;
    a.chat_handle = dos_open("other/" + std::string(chat_file_name), 2);
    ASSERT_NE(a.chat_handle, -1);
    a.read_pos = chat_mark_span;
    put(chat_file_name, "");
    type(a, 0, 1);  // past the size, and on a mark: it stays
    EXPECT_EQ(get("other/" + std::string(chat_file_name)).size(), size_t(chat_mark_span + 2));
    EXPECT_EQ(get(chat_file_name), "");
    EXPECT_FALSE(pc::name_identity(chat_aside_name).known);
    EXPECT_EQ(read_all(a), "");
    EXPECT_EQ(a.files_followed, 0);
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
