// PCBOARD.SYS read and written back on real files: the fixtures of odd
// lengths, the callers who are not logged in, the dropped caller and the
// full disk.
#include "door/pcboard_sys.h"

#include <string>

#include "door/start_up.h"
#include "door/users.h"
#include "platform/files.h"
#include "state/session.h"
#include "sys/runtime_error.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::fixture;
using testing::screen_text;

// Puts a PCBOARD.SYS fixture into the test directory, lets read_pcboard_sys fill caller and
// session from it, and compares what the write, save and drop functions put back with the
// fixture's bytes. The read also records how many bytes it found, and each write here comes after
// such a read. The fatal ends run in a child process that exits with 99. Its error file and its
// deletions are on the real disk, where the parent can check them.
class PcboardSysTest : public BoardDirTest {
  protected:
    void SetUp() override {
        BoardDirTest::SetUp();
        // Under mode '-' a fatal end deletes $DOOR.BAT, which the not-logged-in table checks.
        // Other modes are set in the test that compares them.
        session.door_mode = '-';
        start_door_here();
    }
    void read_fixture(const std::string& name) {
        put("PCBOARD.SYS", fixture(name));
        read_pcboard_sys();
    }
};

TEST_F(PcboardSysTest, WriteBackKeepsLengthAndBytesTable) {
    struct {
        const char* name;
        // The image takes up to 144 bytes and the tail up to 1000. A file of 160 splits into 144 +
        // 16. A file of 1200 splits into 144 + 1000, and its last 56 bytes are in neither, so the
        // write-back has to fetch them from the old file.
        uint16_t first, tail;
    } cases[] = {
        {"pcboard_128.sys", 128, 0},
        {"pcboard.sys", 144, 0},
        {"pcboard_160.sys", 144, 16},
        {"pcboard_1200.sys", 144, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read_fixture(c.name);
        EXPECT_EQ(caller.sys_bytes_read, c.first);
        EXPECT_EQ(caller.sys_tail_bytes, c.tail);
        write_pcboard_sys();
        EXPECT_EQ(get("PCBOARD.SYS"), fixture(c.name)) << "byte for byte, bytes past 1144 kept";
    }
}

TEST_F(PcboardSysTest, CallerFieldsTaken) {
    read_fixture("pcboard.sys");
    EXPECT_FALSE(session.local_session);
    EXPECT_EQ(session.connect_speed.string(), "2400");
    EXPECT_EQ(session.user_first_name.string(), "JOHN");
    EXPECT_TRUE(session.graphics_on);
    EXPECT_EQ(caller.language_ext.string(), "");
    EXPECT_EQ(caller.pcb_sys.rec.user_record.get(), 2);

    // The replacements have the same length as what they cover, so the later offsets do not move.
    // The second read must also undo the first one's results, such as graphics_on.
    std::string sys = fixture("pcboard.sys");
    sys.replace(18, 5, "Local");
    sys[11] = '7';
    // The field is four bytes wide and padded with a blank, which the expected ".FR" no longer
    // has.
    sys.replace(80, 4, ".FR ");
    put("PCBOARD.SYS", sys);
    read_pcboard_sys();
    EXPECT_TRUE(session.local_session);
    EXPECT_EQ(session.connect_speed.string(), "Local");
    EXPECT_FALSE(session.graphics_on) << "a seven-bit line has no graphics";
    EXPECT_EQ(caller.language_ext.string(), ".FR");
}

TEST_F(PcboardSysTest, ShortFileLeavesTheRestZero) {
    read_fixture("pcboard_128.sys");
    EXPECT_EQ(caller.pcb_sys.rec.conference16.get(), 0);
    // Compared as raw bytes, so the whole gap between the short file and the 144-byte image is
    // covered and not just conference16.
    for (int i = 128; i < 144; ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&caller.pcb_sys)[i], 0) << i;
}

// The number in the message is the one found in the record. Two blanks read as a 16-bit number,
// low byte first, give 32 + 32 * 256 = 8224, and the characters "-1" give 45 + 49 * 256 = 12589.
// In the last row the number 2 is acceptable, and the blank name is enough to refuse the caller.
TEST_F(PcboardSysTest, NotLoggedInTable) {
    struct {
        const char* fixture;
        const char* u;
    } cases[] = {
        {"pcboard_minus1.sys", "U=12,589"},  // $6W$ is grouped
        {"pcboard_blank_number.sys", "U=8,224"},
        {"pcboard_blank_name.sys", "U=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        put("PCBOARD.SYS", fixture(c.fixture));
        // Written again for each row, because the child of the row before has deleted it.
        put("$DOOR.BAT", "rem");
        // An error file left by the previous row could satisfy the search below.
        fs::remove(dir / "$door.err");
        EXPECT_EXIT(read_pcboard_sys(), ::testing::ExitedWithCode(99), "");
        std::string err = door_err();
        EXPECT_NE(err.find(std::string(" Error: Not Logged In or Invalid User Number in "
                                       "PCBOARD.SYS! ") +
                           c.u + "\r\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(dir / "$DOOR.BAT")) << "door mode '-' deletes it";
    }
}

TEST_F(PcboardSysTest, DoorBatKeptUnlessModeAsksForItsDeletion) {
    for (char mode : {'G', 'K', 'R'}) {
        // Replaces the '-' from SetUp before the child starts, so the child ends under this mode.
        // 'G' and 'K' keep the batch file and 'R' deletes it.
        session.door_mode = mode;
        put("PCBOARD.SYS", fixture("pcboard_minus1.sys"));
        put("$DOOR.BAT", "rem");
        EXPECT_EXIT(read_pcboard_sys(), ::testing::ExitedWithCode(99), "");
        EXPECT_EQ(fs::exists(dir / "$DOOR.BAT"), mode != 'R') << mode;
    }
}

TEST_F(PcboardSysTest, MissingFileIsFatal9990) {
    // No PCBOARD.SYS has been put into the directory at this point. The message groups the
    // number's digits, hence "9,990" in the search.
    EXPECT_EXIT(read_pcboard_sys(), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("[9,990] Can't open: "), std::string::npos) << door_err();
}

TEST_F(PcboardSysTest, DroppedCallerBlanksOffsets9To127) {
    read_fixture("pcboard_160.sys");
    drop_pcboard_sys();
    std::string before = fixture("pcboard_160.sys");
    std::string after = get("PCBOARD.SYS");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 9), before.substr(0, 9)) << "display to sysop flags kept";
    // Offsets 9 to 127 are 128 - 9 = 119 bytes. The 160-byte fixture has data behind them, so the
    // next check can tell that the blanking stops at 128.
    EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(after.substr(128), before.substr(128));
}

TEST_F(PcboardSysTest, NormalCloseDownTakesTheUserConference) {
    read_fixture("pcboard.sys");
    // The values are set in the user record and not in the PCBOARD.SYS image, so they reach the
    // file only if the save copies them over.
    caller.user_rec.last_conference = 4;
    caller.user_rec.last_conference16 = 300;
    save_pcboard_sys();
    std::string after = get("PCBOARD.SYS");
    EXPECT_EQ(uint8_t(after[65]), 4);
    // The 16-bit conference is stored low byte first: 300 is 44 at offset 142 and 1 at offset 143.
    // The casts keep a byte above 127 from turning negative.
    EXPECT_EQ(uint8_t(after[142]) | uint8_t(after[143]) << 8, 300);
}

TEST_F(PcboardSysTest, FullDiskIsTheWriteFailureAndTheOldFileStays) {
    read_fixture("pcboard.sys");
    // Makes the image differ from the file on disk, so that the last check would notice a replaced
    // file.
    caller.pcb_sys.rec.minutes_left = 1;
    pc::fault_set(pc::fault_op::replace, 1, pc::fault_kind::short_write);
    EXPECT_EXIT(write_pcboard_sys(), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find(" Error: WRITE FAILURE, FN="), std::string::npos) << door_err();
    EXPECT_NE(door_err().find("PCBOARD.SYS AX=65,535 CX=144"), std::string::npos) << door_err();
    EXPECT_EQ(get("PCBOARD.SYS"), fixture("pcboard.sys"));
}

TEST_F(PcboardSysTest, FailedReadsAndSeeksAreFatalAndKeepTheFile) {
    // The read: the record, then the bytes after it; the write-back of a file
    // longer than the image reads those past it again.
    struct {
        const char* what;
        bool write_back;
        pc::fault_op op;
        int nth;
        const char* error;
    } cases[] = {
        {"the record", false, pc::fault_op::read, 1, "READ FAILURE, FN="},
        {"the bytes after it", false, pc::fault_op::read, 2, "READ FAILURE, FN="},
        {"seek past the image", true, pc::fault_op::seek, 1, "SEEK FAILURE, FN="},
        {"read past the image", true, pc::fault_op::read, 1, "READ FAILURE, FN="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "$door.err");
        put("PCBOARD.SYS", fixture("pcboard_1200.sys"));
        // The write-back needs an image, and this read must succeed. It therefore comes before the
        // fault is set, which also keeps its own reads out of the count.
        if (c.write_back) read_pcboard_sys();
        pc::fault_set(c.op, c.nth, pc::fault_kind::io_error);
        EXPECT_EXIT(c.write_back ? write_pcboard_sys() : read_pcboard_sys(),
                    ::testing::ExitedWithCode(99), "");
        // The child used up its own copy of the fault. In the parent it is still set and could
        // strike the file reads below or the next row.
        pc::fault_clear();
        EXPECT_NE(door_err().find(std::string(" Error: ") + c.error), std::string::npos)
            << door_err();
        EXPECT_EQ(get("PCBOARD.SYS"), fixture("pcboard_1200.sys"));
    }
}

TEST_F(PcboardSysTest, UncreatableFileIsFatal112) {
    read_fixture("pcboard.sys");
    // The image is read from the good directory first. The door is then pointed at one that does
    // not exist, and init_globals has to run again for the new path to count.
    testing::set_command_line({"NONE", (dir / "gone").string()});
    init_globals();
    EXPECT_EXIT(write_pcboard_sys(), ::testing::ExitedWithCode(99), "");
    EXPECT_NE(door_err().find("[112] Can't open: "), std::string::npos) << door_err();
}

}  // namespace
}  // namespace mardux
