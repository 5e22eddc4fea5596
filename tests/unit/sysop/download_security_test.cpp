// Download security against a real security list in a temporary directory,
// with the caller's answers typed on the local keyboard; file copy and move
// on real files, with the file layer's faults for a full disk and a bad read.
#include "sysop/download_security.h"
#include "door/file_copy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "door/pcboard_dat.h"
#include "sys/memory.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;
namespace fs = std::filesystem;

// Sends the caller log to a file in the temporary directory, where log() reads it back, and puts
// back the global settings the tests change.
class DownloadSecurityTest : public DoorScreenTest {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        savestr(board.caller_log, path("CALLER"));
        // An expert is not held at a refusal. A novice has to press Enter first, which one test
        // below checks by itself.
        caller.user_rec.expert_mode = 'Y';
        // The copy tests lower this limit to force small blocks or a failed allocation, so it is
        // kept here for TearDown to restore.
        saved_mem_limit = memory.dos_mem_limit;
    }
    void TearDown() override {
        memory.dos_mem_limit = saved_mem_limit;
        caller.user_rec.expert_mode = 'N';
        DoorScreenTest::TearDown();
    }
    // Gives the whole log so far. Tests that need one case's entries alone delete the file first.
    std::string log() const { return get("CALLER"); }
    int32_t saved_mem_limit = 0;
};

// The list of a board: a protected directory, then everything else.
const char* const board_list =
    "# download security\r\n"
    "C:\\FILES\\,SECRET.TXT,50,\r\n"
    "C:\\FILES,PASS*.TXT,10,sesame\r\n"
    "C:\\FILES,FREE.TXT,10,FREE\r\n"
    ",*.*,20,\r\n"
    ",*.*,0,\r\n";

// An entry gives directory, name pattern, security level and password. Case, forward slashes, a
// "." step and doubled backslashes in the requested name make no difference to which entry fits,
// nor does a trailing backslash in the list. FREE.TXT has the word FREE as its password and is
// allowed with nothing typed.
TEST_F(DownloadSecurityTest, TheFirstFittingEntryDecides) {
    put("DLPATH.LST", board_list);
    struct {
        const char* file;
        int16_t security;
        bool allowed;
        const char* refusal;  // logged, or nullptr for none
    } cases[] = {
        {"C:\\FILES\\SECRET.TXT", 49, false, "Insufficient Download Security for (SECRET.TXT)"},
        {"C:\\FILES\\SECRET.TXT", 50, true, nullptr},
        {"c:/files/secret.txt", 49, false, "(SECRET.TXT)"},
        {"C:\\FILES\\.\\SECRET.TXT", 49, false, "(SECRET.TXT)"},
        {"C:\\FILES\\\\SECRET.TXT", 49, false, "(SECRET.TXT)"},
        {"C:\\FILES\\FREE.TXT", 10, true, nullptr},
        // The later, more permissive "*.*" entry is never looked at.
        {"C:\\OTHER\\README.TXT", 19, false, "Insufficient Download Security for (README.TXT)"},
        {"C:\\OTHER\\README.TXT", 20, true, nullptr},
    };
    for (const auto& c : cases) {
        // Starts each case with no log, so that an allowed file can be checked for having logged
        // nothing.
        fs::remove(dir / "CALLER");
        caller.security_level = c.security;
        EXPECT_EQ(check_file_access(c.file, path("DLPATH.LST")), c.allowed) << c.file;
        if (c.refusal != nullptr)
            EXPECT_NE(log().find(c.refusal), std::string::npos) << c.file << ": " << log();
        else
            EXPECT_EQ(log(), "") << c.file;
    }
}

// Without a fitting entry the file is allowed even at security 0. The second name matches
// SECRET.TXT but lies in another directory, so directory and pattern must both fit.
TEST_F(DownloadSecurityTest, AFileTheListDoesNotMentionIsFree) {
    put("DLPATH.LST", "C:\\FILES,SECRET.TXT,50,\r\n");
    caller.security_level = 0;
    EXPECT_TRUE(check_file_access("C:\\FILES\\OPEN.TXT", path("DLPATH.LST")));
    EXPECT_TRUE(check_file_access("C:\\ELSEWHERE\\SECRET.TXT", path("DLPATH.LST")));
}

TEST_F(DownloadSecurityTest, NamesThatLeaveTheirDirectoryAreRefused) {
    // This entry lets everybody have everything, so the refusals below come from the form of the
    // name and not from a security level.
    put("DLPATH.LST", ",*.*,0,\r\n");
    // The names hold a step up to a parent, wildcards, no file part, a control character, or
    // nothing at all.
    for (const char* name : {"C:\\FILES\\..\\PCB\\USERS", "..\\USERS", "C:\\FILES\\*.*",
                             "C:\\FILES\\A?.TXT", "C:\\FILES\\", "C:\\FILES\\A\rB", ""}) {
        EXPECT_FALSE(check_file_access(name, path("DLPATH.LST"))) << name;
    }
}

TEST_F(DownloadSecurityTest, PasswordAnswers) {
    put("DLPATH.LST", board_list);
    // Well above the entry's level of 10, so the password alone decides.
    caller.security_level = 100;
    struct {
        const char* typed;
        bool allowed;
        bool incorrect_logged;
    } cases[] = {
        {"sesame\r", true, false},  // lower case matches in upper case
        {"\r", false, false},       // no answer: refused without a message
        {"nope\r", false, true},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "CALLER");
        // Drops the output of the previous case, whose prompt would otherwise satisfy the check
        // below.
        forget_sent();
        type(c.typed);
        EXPECT_EQ(check_file_access("C:\\FILES\\PASSWORD.TXT", path("DLPATH.LST")), c.allowed)
            << c.typed;
        // The prompt shows the pattern from the list, not PASSWORD.TXT, the file that was asked
        // for.
        EXPECT_NE(sent().find("Enter password for (PASS*.TXT) access: "), std::string::npos);
        // Compared as a truth value so that the cases that must not log the message are checked as
        // well.
        EXPECT_EQ(log().find("Incorrect password") != std::string::npos, c.incorrect_logged)
            << log();
        if (c.incorrect_logged) {
            EXPECT_NE(log().find("(PASS*.TXT)"), std::string::npos);
        }
        // Neither the list's password nor what was typed is shown or logged.
        for (const char* secret : {"SESAME", "sesame", "NOPE", "nope"}) {
            EXPECT_EQ(log().find(secret), std::string::npos) << secret;
            EXPECT_EQ(sent().find(secret), std::string::npos) << secret;
        }
    }
}

TEST_F(DownloadSecurityTest, ANoviceIsRefusedAndWaitsForEnter) {
    // Undoes the expert setting made by SetUp, so that the refusal takes the path with the pause.
    caller.user_rec.expert_mode = 'N';
    io.line_count = 5;  // output has run, so the pause is due
    type_when_waiting({{0, "\r"}});
    EXPECT_FALSE(check_password("BIG.ZIP", 30, "", "Insufficient Download Security for"));
    EXPECT_NE(sent().find("Press (Enter) to continue:"), std::string::npos);
}

TEST_F(DownloadSecurityTest, AMissingListEndsTheDoorWith701) {
    // The call ends the process, so it runs in a child, and the parent can look only at what the
    // child left on disk.
    EXPECT_EXIT(check_file_access("C:\\FILES\\A.TXT", path("NOLIST.LST")),
                ::testing::ExitedWithCode(99), "");
    EXPECT_NE(testing::file_bytes(dir / "$door.err").find("701"), std::string::npos);
}

// Repeats the letters A to W. The period of 23 does not divide a block of 1024 bytes, so each
// block starts at a different letter from the one before (byte 1024 is 'M', as 1024 % 23 is 12),
// and a dropped or doubled block shows in the comparison.
std::string pattern_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('A' + i % 23);
    return s;
}

TEST_F(DownloadSecurityTest, CopyInBlocks) {
    memory.dos_mem_limit = 2048 + 1024;  // blocks of 1024 bytes
    // An empty file, less than one block, exactly two blocks, and two blocks and one byte.
    for (size_t size : {size_t(0), size_t(1000), size_t(2048), size_t(2049)}) {
        std::string bytes = pattern_bytes(size);
        put("SRC.DAT", bytes);
        // Longer than the empty source, so a destination that was not cut to the new length would
        // show.
        put("DST.DAT", "old and longer than some of the sources");
        EXPECT_TRUE(copy_file(path("SRC.DAT"), path("DST.DAT"))) << size;
        EXPECT_EQ(get("DST.DAT"), bytes) << size;
    }
    // The copy buffer was given back after each size.
    EXPECT_EQ(memory.dos_paragraphs_in_use, 0u);
}

TEST_F(DownloadSecurityTest, CopiesOf32KiBAndMoreAreWholeAndReplaceTheOldFile) {
    // The sizes lie on both sides of the largest signed 16-bit value, at the point where an
    // unsigned one wraps to 0, and well past it.
    for (size_t size : {size_t(32767), size_t(32768), size_t(65536), size_t(100000)}) {
        std::string bytes = pattern_bytes(size);
        put("SRC.DAT", bytes);
        put("DST.DAT", "the old destination");
        EXPECT_TRUE(copy_file(path("SRC.DAT"), path("DST.DAT"))) << size;
        EXPECT_EQ(get("DST.DAT"), bytes) << size;
        // The name the copy uses while it is being written must be gone once the destination is in
        // place.
        EXPECT_FALSE(fs::exists(dir / "DST.DAT.$$$")) << size;
    }
    EXPECT_EQ(memory.dos_paragraphs_in_use, 0u);
}

TEST_F(DownloadSecurityTest, AFailedCopyLeavesTheOldDestination) {
    put("SRC.DAT", pattern_bytes(100000));
    put("DST.DAT", "the old destination");
    // The second write falls short, so the copy fails with part of the data already written. The
    // old destination can survive only because that data went to another file.
    pc::fault_set(pc::fault_op::write, 2, pc::fault_kind::short_write);
    EXPECT_FALSE(copy_file(path("SRC.DAT"), path("DST.DAT")));
    pc::fault_clear();
    EXPECT_EQ(get("DST.DAT"), "the old destination");
    EXPECT_EQ(get("SRC.DAT"), pattern_bytes(100000));
    EXPECT_FALSE(fs::exists(dir / "DST.DAT.$$$"));
    EXPECT_NE(log().find("Sorry, no disk space for " + path("DST.DAT")), std::string::npos);

    put("EVENT.SYS", pattern_bytes(40000));
    // With a destination present the move has to copy, so the write fault can reach it.
    put("EVENT.BAT", "old event");
    pc::fault_set(pc::fault_op::write, 1, pc::fault_kind::short_write);
    EXPECT_NE(move_file(path("EVENT.SYS"), path("EVENT.BAT")), 0);
    pc::fault_clear();
    EXPECT_EQ(get("EVENT.BAT"), "old event");
    EXPECT_EQ(get("EVENT.SYS"), pattern_bytes(40000)) << "the source stays";
}

TEST_F(DownloadSecurityTest, CopyFailures) {
    put("SRC.DAT", pattern_bytes(5000));
    // Blocks of 1024 bytes again, so the 5000 bytes take five writes and a fault on the second
    // strikes in the middle.
    memory.dos_mem_limit = 2048 + 1024;

    pc::fault_set(pc::fault_op::write, 2, pc::fault_kind::short_write);
    EXPECT_FALSE(copy_file(path("SRC.DAT"), path("DST.DAT")));
    EXPECT_FALSE(fs::exists(dir / "DST.DAT"));
    EXPECT_NE(log().find("Sorry, no disk space for " + path("DST.DAT")), std::string::npos);
    pc::fault_clear();

    pc::fault_set(pc::fault_op::read, 3, pc::fault_kind::io_error, true);
    EXPECT_FALSE(copy_file(path("SRC.DAT"), path("DST.DAT")));
    EXPECT_FALSE(fs::exists(dir / "DST.DAT"));  // half a file never passes for the whole
    pc::fault_clear();

    // A limit of 3072 gave blocks of 1024, so at 2048 nothing is left for the buffer and the copy
    // must refuse to start.
    memory.dos_mem_limit = 2048;
    EXPECT_FALSE(copy_file(path("SRC.DAT"), path("DST.DAT")));
    EXPECT_NE(log().find("Can't allocate COPY_FILE buffer!"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "DST.DAT"));

    EXPECT_FALSE(copy_file(path("NONE.DAT"), path("DST.DAT")));
    EXPECT_EQ(get("SRC.DAT"), pattern_bytes(5000));
    // No paragraph stays allocated, whichever way the copy failed.
    EXPECT_EQ(memory.dos_paragraphs_in_use, 0u);
}

TEST_F(DownloadSecurityTest, MoveRenamesAndStampsTheFileNow) {
    put("EVENT.SYS", "echo event\r\n");
    // Makes the source 400 days old, so that a rename which kept its time would fail the last
    // check.
    fs::last_write_time(dir / "EVENT.SYS",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // Five seconds of slack allow for file times coarser than the clock.
    auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    EXPECT_EQ(move_file(path("EVENT.SYS"), path("EVENT.BAT")), 0);
    EXPECT_FALSE(fs::exists(dir / "EVENT.SYS"));
    EXPECT_EQ(get("EVENT.BAT"), "echo event\r\n");
    EXPECT_GE(fs::last_write_time(dir / "EVENT.BAT"), before);
}

TEST_F(DownloadSecurityTest, MoveOverAnExistingFileCopiesAndDeletesTheSource) {
    put("EVENT.SYS", "new event\r\n");
    // Longer than the new content, so leftover bytes of the old file would show.
    put("EVENT.BAT", "the old event batch file, longer\r\n");
    EXPECT_EQ(move_file(path("EVENT.SYS"), path("EVENT.BAT")), 0);
    EXPECT_FALSE(fs::exists(dir / "EVENT.SYS"));
    EXPECT_EQ(get("EVENT.BAT"), "new event\r\n");

    // A copy that cannot complete keeps the source and says so.
    put("EVENT.SYS", "newer event\r\n");
    pc::fault_set(pc::fault_op::write, 1, pc::fault_kind::short_write);
    EXPECT_NE(move_file(path("EVENT.SYS"), path("EVENT.BAT")), 0);
    pc::fault_clear();
    EXPECT_EQ(get("EVENT.SYS"), "newer event\r\n");
}

}  // namespace
}  // namespace mardux
