// The per-session names derived at start-up and the door command file, with
// real files in a temporary board directory.
#include "door/result_files.h"

#include <gtest/gtest.h>

#include "door/pcboard_dat.h"
#include "door/users.h"
#include "sys/fatal.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
namespace fs = std::filesystem;

// Sets the board, session and caller globals that derive_session_names reads, then checks the
// names it leaves in session; for read_door_cmd it writes a real $DOOR.CMD and looks at
// io.stacked_line and at whether the file is gone. The globals outlive a test, so CAPFILE and
// work_dir are reset both before and after each one. A test that fills the base names has to clear
// them itself.
class ResultFilesTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        pc::env_unset("CAPFILE");
        session.system_dir = dir.string();
        session.work_dir.clear();
        board.archive_ext = ".ZIP";
    }
    void TearDown() override {
        pc::env_unset("CAPFILE");
        session.work_dir.clear();
        DoorScreenTest::TearDown();
    }
};

TEST_F(ResultFilesTest, SessionNames) {
    struct {
        bool multi;
        const char* node;
        const char* capfile;  // nullptr: unset
        const char* debug_name;
    } cases[] = {
        {true, "3", nullptr, "DEBUG3.OUT"},
        {false, "3", nullptr, "DEBUG.OUT"},
        {true, "3", "/var/log/door/cap.out", "/var/log/door/cap.out"},
    };
    // Node 3 gives DEBUG3.OUT on a multi-node board and DEBUG.OUT on a single one, while a CAPFILE
    // value becomes the whole name with its case kept.
    for (const auto& c : cases) {
        board.multi_node = c.multi;
        savestr(board.node_number, c.node);
        if (c.capfile != nullptr)
            pc::env_set("CAPFILE", c.capfile);
        else
            pc::env_unset("CAPFILE");
        caller.user_rec.result_number = 7;
        derive_session_names();
        EXPECT_EQ(session.debug_log_name.view(), c.debug_name);
        // The work directory and base names are never filled by this door.
        EXPECT_EQ(session.door_res_name.view(), "$DOOR.RES") << "the current directory's";
        // With no base name, just result number 7 and the extension from SetUp remain, so both
        // archives share one name.
        EXPECT_EQ(session.scratch_archive.view(), "7.ZIP");
        EXPECT_EQ(session.mail_archive.view(), "7.ZIP");
    }
}

TEST_F(ResultFilesTest, NamesFromFilledSettingsAreUpperCasedAndWhole) {
    session.work_dir = "c:\\work";
    session.scratch_base_name = "scr";
    // At 222 characters before the number, this name shows up any cut to a short length.
    session.mail_base_name = "/home/bbs/boards/main/" + std::string(200, 'm');
    caller.user_rec.result_number = 12;
    board.archive_ext = ".arj";
    derive_session_names();
    EXPECT_EQ(session.door_res_name.view(), "C:\\WORK\\$DOOR.RES");
    EXPECT_EQ(session.scratch_archive.view(), "SCR12.ARJ");
    EXPECT_EQ(session.mail_archive.view(),
              "/HOME/BBS/BOARDS/MAIN/" + std::string(200, 'M') + "12.ARJ");
    // SetUp does not reset these two, and SessionNames expects them empty.
    session.scratch_base_name.clear();
    session.mail_base_name.clear();
}

TEST_F(ResultFilesTest, DoorCmdGivesItsFirstLineOnceAndIsDeleted) {
    put("$DOOR.CMD", "q now please\r\nSECOND LINE\r\n");
    // The old value shows that the file's line replaces pending input instead of being added to
    // it.
    io.stacked_line = "OLD";
    read_door_cmd();
    EXPECT_EQ(io.stacked_line.view(), "q now please");  // unchanged, not upper-cased
    EXPECT_FALSE(fs::exists(dir / "$DOOR.CMD"));

    read_door_cmd();  // none left: the pending input is still emptied
    EXPECT_EQ(io.stacked_line.view(), "");

    put("$DOOR.CMD", "");
    read_door_cmd();
    EXPECT_EQ(io.stacked_line.view(), "");
    EXPECT_FALSE(fs::exists(dir / "$DOOR.CMD"));
}

}  // namespace
}  // namespace mardux
