// The caller's user record on a real USERS file: which bytes are read, the
// derived security level and conference, the write-back in place, the lock
// that another node holds, and the fatal ends.
#include "door/users.h"

#include <cstring>
#include <string>

#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/start_up.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::fixture;
using testing::screen_text;

// Works on a copy of the USERS fixture in the temporary board directory, where records are 400
// bytes and numbered from 1. load puts a number into the PCBOARD.SYS record and calls load_user,
// which fills caller.user_rec and derives the security level and conference; save_user writes the
// record back to the same place. The tests then compare file bytes with the fixture, patched at
// fixed offsets. Fatal cases run in a child process and leave their message in the error file.
class UsersTest : public BoardDirTest {
  protected:
    void SetUp() override {
        BoardDirTest::SetUp();
        start_door_here();
        put("USERS", fixture("users"));
        savestr(board.users_file, path("USERS"));
    }
    void TearDown() override {
        freestr(board.users_file);
        BoardDirTest::TearDown();
    }
    // load_user takes no argument: it finds the record number in caller.pcb_sys, where save_user
    // finds it again later.
    void load(uint16_t record) {
        caller.pcb_sys.rec.user_record = record;
        load_user();
    }
};

TEST_F(UsersTest, RecordNReadsItsOwn400Bytes) {
    std::string file = fixture("users");
    for (uint16_t n : {1, 3}) {
        user_record rec{};
        read_user(rec, n);
        EXPECT_EQ(std::memcmp(&rec, file.data() + (n - 1) * 400, 400), 0) << n;
    }
}

TEST_F(UsersTest, BlankRecordNumberTransfersNothing) {
    user_record rec{};
    std::memset(&rec, 0xAA, sizeof rec);
    freestr(board.users_file);  // no file could be opened: nothing may try
    // 0x2020 is two blanks read as a number, which is how the field looks when PCBOARD.SYS leaves
    // it empty.
    read_user(rec, 0x2020);
    write_user(rec, 0x2020);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[0], 0xAA);
}

TEST_F(UsersTest, SubscriptionTable) {
    struct {
        const char* what;
        bool subscription;
        std::string expires;
        int16_t level;
    } cases[] = {
        {"subscriptions off", false, "930101", 20}, {"never expires", true, "000000", 20},
        {"expired yesterday", true, "240314", 10},  {"expires today", true, "240315", 20},
        {"expires next year", true, "250101", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = fixture("users");
        // Record 2 starts at 400 and its expiry date is the six digits YYMMDD at 185 within it.
        // The test day is 240315: a date of 240314 has run out and gives level 10, while 240315
        // itself still counts as paid.
        file.replace(400 + 185, 6, c.expires);
        put("USERS", file);
        board.subscription_mode = c.subscription;
        load(2);
        EXPECT_EQ(caller.security_level, c.level);
    }
}

TEST_F(UsersTest, ConferenceFromTheByteOrTheWord) {
    std::string file = fixture("users");
    // A byte of 255 sends the reader to the low-byte-first word at 398: 7 + 1 * 256 = 263.
    file[400 + 192] = char(255);  // record 2: the word at 398 holds it
    file[400 + 398] = 7;
    file[400 + 399] = 1;
    file[800 + 192] = 7;  // record 3: the byte, whatever the word
    file[800 + 398] = 9;
    put("USERS", file);
    load(2);
    EXPECT_EQ(caller.current_conference, 263);
    load(3);
    EXPECT_EQ(caller.current_conference, 7);
    // A byte of 0 also hands over to the word, so the 9 that was ignored beside a byte of 7 now
    // counts.
    file[800 + 192] = 0;
    put("USERS", file);
    load(3);
    EXPECT_EQ(caller.current_conference, 9);
}

TEST_F(UsersTest, FullNameFromPcboardSys) {
    caller.pcb_sys.rec.full_name.set("JOHN CALLER");
    load(2);
    EXPECT_EQ(session.user_full_name.string(), "JOHN CALLER");
}

TEST_F(UsersTest, UnchangedRecordWrittenBackLeavesTheFileAsItWas) {
    caller.pcb_sys.rec.time_limit = 60;
    load(2);
    save_user();
    EXPECT_EQ(get("USERS"), fixture("users"));
}

TEST_F(UsersTest, ChangedRecordWrittenInPlace) {
    load(3);
    caller.user_rec.security_level = 0;  // the sysop's lock-out
    save_user();
    std::string expected = fixture("users");
    // Record 3 starts at 800 and the level is its single byte at 107; the other bytes must match
    // the fixture.
    expected[800 + 107] = 0;
    EXPECT_EQ(get("USERS"), expected);
}

TEST_F(UsersTest, RecordLockedElsewhereIsWaitedForThenTransferred) {
    pc::dos_call other = pc::file_open(path("USERS"), 2);
    ASSERT_TRUE(other.ok());
    // Holds bytes 400 to 799, which is record 2, through a second handle that stays open until the
    // end, so the wait inside save_user can end only by giving up.
    ASSERT_TRUE(pc::file_lock(int(other.value), 400, 400).ok());
    load(2);
    EXPECT_EQ(caller.user_rec.security_level, 20);
    caller.user_rec.times_on = 99;
    int32_t start = pc::ms_since_midnight();
    save_user();
    EXPECT_GT(pc::ms_since_midnight() - start, 0) << "the lock was waited for";
    std::string expected = fixture("users");
    // times_on is a two-byte number stored low byte first, so 99 becomes the bytes 99 and 0.
    expected[400 + 108] = 99;
    expected[400 + 109] = 0;
    EXPECT_EQ(get("USERS"), expected) << "written once the wait gave up";
    pc::file_close(int(other.value));
}

TEST_F(UsersTest, RecordLockReleasedAfterTheTransfer) {
    load(2);
    save_user();
    pc::dos_call other = pc::file_open(path("USERS"), 2);
    ASSERT_TRUE(other.ok());
    // The lock covers the same 400 bytes that save_user locks, so it succeeds once that lock has
    // been given up.
    EXPECT_TRUE(pc::file_lock(int(other.value), 400, 400).ok());
    pc::file_close(int(other.value));
}

TEST_F(UsersTest, RecordBeyondTheEndIsFatal) {
    put("USERS", fixture("users_short"));
    EXPECT_EXIT(load(3), ::testing::ExitedWithCode(99), "");
    // The message counts records from zero, so record 3 appears as N=2.
    std::string expected = " Error: ATTEMPTED READ BEYOND EOF, FN=" + path("USERS") + " N=2 EOF=1";
    EXPECT_NE(door_err().find(expected), std::string::npos) << door_err();
}

TEST_F(UsersTest, MissingUserFileIsFatal9999And9998) {
    fs::remove(dir / "USERS");
    // load sets the number in the child process alone; save_user's child is copied from this
    // process and needs it here.
    caller.pcb_sys.rec.user_record = 1;
    EXPECT_EXIT(load(1), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("[9,999] Can't open: "), std::string::npos) << door_err();
    EXPECT_EXIT(save_user(), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("[9,998] Can't open: "), std::string::npos) << door_err();
}

}  // namespace
}  // namespace mardux
