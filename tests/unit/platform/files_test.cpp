// DOS file services against real files in a temporary directory, with a
// second process (tests/programs/platform_probe) where sharing matters.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "unit/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The helper program reports through its exit status, which the tests compare with DOS error
// codes.
const std::string probe = std::string(BUILD_DIR) + "/platform_probe";

// Faults and the drive mapping are state of the whole process, not of a handle or a test. They are
// cleared on the way out, so that a test that stops early leaves nothing behind for the next one.
class PlatformFiles : public mardux::testing::TempDirTest {
  protected:
    PlatformFiles() : TempDirTest("plat_files_") {}
    void SetUp() override {
        TempDirTest::SetUp();
        pc::fault_clear();
    }
    void TearDown() override {
        pc::fault_clear();
        // A mapping left in place would point C: at a directory that is gone by the next test.
        pc::env_unset("ZULDRIVE_C");
        TempDirTest::TearDown();
    }
    // A file anywhere below the directory, with the directories on its way.
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories((dir / rel).parent_path());
        mardux::testing::write_bytes(dir / rel, bytes);
    }
    // The temporary directory's path as the kit writes names: upper case, backslashes.
    std::string dos(const std::string& rel) {
        // The whole path is raised, the temporary directory included, so a lookup has to ignore
        // case at every level and not just in the file name. The cast to unsigned char is needed
        // because toupper is undefined for negative values.
        std::string s = (dir / rel).string();
        for (char& c : s)
            c = c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    // Directory order is unspecified, so the names are sorted before they are compared. Names with
    // a leading dot are included, which is how a forgotten temporary file would show up.
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // Runs the probe through the command interpreter and gives back its exit status.
    int run(const std::string& args) { return pc::run_command("", "/c " + probe + " " + args); }
};

// Everything a handle reads until the end of the file.
std::string read_all(int h) {
    // Reads from where the handle stands, not from the start, and leaves it at the end. An error
    // ends the loop just as the end of the file does, so a failed read shows up as missing text.
    std::string s;
    char buf[512];
    for (;;) {
        const pc::dos_call r = pc::file_read(h, buf, sizeof buf);
        if (!r.ok() || r.value == 0) return s;
        s.append(buf, r.value);
    }
}

TEST_F(PlatformFiles, UpperCaseDosNamesFindFilesOfAnyCase) {
    put("pcb/PcBoard.sys", "sys");
    put("Srv/bbs/users", "users");
    put("Srv/bbs/Mixed.Dat", "mixed");
    pc::env_set("ZULDRIVE_C", dir.string());
    struct {
        std::string name;
        uint16_t error;
        std::string content;
    } cases[] = {
        {"C:\\PCB\\PCBOARD.SYS", pc::dos_ok, "sys"},
        {"c:/pcb/pcboard.SYS", pc::dos_ok, "sys"},
        {"C:\\PCB\\\\PCBOARD.SYS", pc::dos_ok, "sys"},
        {dos("SRV/BBS/USERS"), pc::dos_ok, "users"},
        {dos("srv/bbs/../BBS/MIXED.DAT"), pc::dos_ok, "mixed"},
        {"C:\\PCB\\PCBOARD.DAT", pc::dos_file_not_found, ""},
        {"C:\\NODIR\\PCBOARD.SYS", pc::dos_path_not_found, ""},
        {dos("SRV/NODIR/USERS"), pc::dos_path_not_found, ""},
        // A file where a directory belongs.
        {"C:\\PCB\\PCBOARD.SYS\\X", pc::dos_path_not_found, ""},
        // A directory is not a file to open.
        {"C:\\PCB", pc::dos_access_denied, ""},
    };
    for (const auto& c : cases) {
        // Two errors are kept apart: a missing last name is file not found, while a missing or
        // unsuitable directory on the way is path not found.
        const pc::dos_call r = pc::file_open(c.name, 0);
        EXPECT_EQ(r.error, c.error) << c.name;
        // A case that expects an error has no handle to read or close.
        if (!r.ok()) continue;
        EXPECT_EQ(read_all(int(r.value)), c.content) << c.name;
        pc::file_close(int(r.value));
    }
}

TEST_F(PlatformFiles, DriveWithoutMappingIsTheRootAndExactCaseWinsOverOthers) {
    // With no variable for D: the drive letter falls away and the rest is looked up from the root,
    // again without regard to case.
    EXPECT_EQ(pc::linux_path("D:\\TMP"), "/tmp");
    put("abc", "lower");
    put("ABC", "upper");
    put("Abc", "mixed");
    struct {
        std::string name, content;
    } cases[] = {{"abc", "lower"}, {"ABC", "upper"}, {"Abc", "mixed"}, {"aBC", "upper"}};
    // aBC matches all three files when case is ignored. The answer has to be ABC, whatever order
    // the directory lists them in.
    for (const auto& c : cases) {
        const pc::dos_call r = pc::file_open((dir / c.name).string(), 0);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(read_all(int(r.value)), c.content) << c.name;
        pc::file_close(int(r.value));
    }
}

TEST_F(PlatformFiles, CreateKeepsTheNewNameAsGivenInTheExistingDirectory) {
    put("Sub/old", "");
    // SUB must resolve to the existing Sub, while NEW.TXT, which matches nothing, keeps its
    // spelling. Creating a second directory or changing the new name's case would fail the read
    // below.
    const pc::dos_call r = pc::file_create(dos("SUB/NEW.TXT"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(pc::file_write(int(r.value), "abc", 3).ok());
    pc::file_close(int(r.value));
    EXPECT_EQ(get("Sub/NEW.TXT"), "abc");
    EXPECT_EQ(pc::file_create(dos("NODIR/NEW.TXT")).error, pc::dos_path_not_found);
    // SUB names an existing directory, which a create must not touch.
    EXPECT_EQ(pc::file_create(dos("SUB")).error, pc::dos_access_denied);
}

// The second number is the code for an errno with no DOS counterpart. Where a mapping is expected
// it differs from the result, so falling back cannot pass for mapping: EACCES with 30 must still
// give 5. EIO and ENOMEM do fall back.
TEST_F(PlatformFiles, ErrnoMapsToDosCodes) {
    struct {
        int linux_errno;
        uint16_t other, expected;
    } cases[] = {
        {ENOENT, 5, 2}, {ENOTDIR, 5, 3}, {EACCES, 30, 5}, {EPERM, 30, 5}, {EROFS, 30, 5},
        {EMFILE, 5, 4}, {EBADF, 5, 6},   {EIO, 30, 30},   {ENOMEM, 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::dos_error_for(c.linux_errno, c.other), c.expected) << c.linux_errno;
}

TEST_F(PlatformFiles, RealErrorsGiveDosCodes) {
    put("data", "0123456789");
    // A handle opened for writing only refuses reads as DOS does; a closed one is invalid.
    const pc::dos_call w = pc::file_open((dir / "data").string(), 1);
    ASSERT_TRUE(w.ok());
    char c;
    // Linux reports EBADF both for reading a write-only descriptor and for a closed one. DOS has
    // separate codes, so the module must tell the two apart and cannot rely on errno alone.
    EXPECT_EQ(pc::file_read(int(w.value), &c, 1).error, pc::dos_access_denied);
    pc::file_close(int(w.value));
    // The number in w.value is stale from here on; none of these calls may succeed with it.
    EXPECT_EQ(pc::file_read(int(w.value), &c, 1).error, pc::dos_invalid_handle);
    EXPECT_EQ(pc::file_write(int(w.value), &c, 1).error, pc::dos_invalid_handle);
    EXPECT_EQ(pc::file_close(int(w.value)).error, pc::dos_invalid_handle);
    // Modes 0, 1 and 2 are read, write and both; 3 is refused although the file exists.
    EXPECT_EQ(pc::file_open((dir / "data").string(), 3).error, pc::dos_invalid_access);

    // Too many open files, in a process of its own with a low limit.
    EXPECT_EQ(pc::run_command(
                  "", "/c ulimit -n 32 && exec " + probe + " many " + (dir / "data").string()),
              pc::dos_too_many_open);

    // Access denied by the permission bits; root must give up its rights to meet them.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The directory stays open to others, so that the refusal comes from the file's own bits and
    // not from a directory that cannot be entered.
    fs::permissions(dir / "data", fs::perms::none);
    // Root ignores permission bits, so the probe then runs under the unprivileged id 65534. exec
    // puts the probe in the shell's place, which makes its exit status the result.
    const int denied = pc::run_command(
        "",
        "/c if [ $(id -u) = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
            probe + " open " + (dir / "data").string() + " 0; else exec " + probe + " open " +
            (dir / "data").string() + " 0; fi");
    // 127 is the shell's status for a command it cannot find.
    if (denied == 127) GTEST_SKIP() << "setpriv is missing";
    EXPECT_EQ(denied, pc::dos_access_denied);
}

// Linux fails a write to /dev/full with ENOSPC, but DOS reports success with a smaller count.
// Callers therefore have to compare the count and cannot rely on ok() to notice a full disk.
TEST_F(PlatformFiles, FullDiskIsAShortWriteWithoutError) {
    const pc::dos_call h = pc::file_open("/dev/full", 1);
    ASSERT_TRUE(h.ok());
    const pc::dos_call r = pc::file_write(int(h.value), "abc", 3);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, 0u);
    pc::file_close(int(h.value));
}

TEST_F(PlatformFiles, SeekReadWriteAndSize) {
    const pc::dos_call h = pc::file_create((dir / "f").string());
    ASSERT_TRUE(h.ok());
    const int fd = int(h.value);
    EXPECT_EQ(pc::file_write(fd, "0123456789", 10).value, 10u);
    // The last argument is the origin: 0 the start, 1 the current position, 2 the end. So the
    // seeks go to 6, then 6 + 2 = 8, then 10 - 3 = 7, which leaves 789 to read.
    EXPECT_EQ(pc::file_seek(fd, 6, 0).value, 6u);
    EXPECT_EQ(pc::file_seek(fd, 2, 1).value, 8u);
    EXPECT_EQ(pc::file_seek(fd, -3, 2).value, 7u);
    EXPECT_EQ(read_all(fd), "789");
    // A zero count cuts the file at the position, as DOS does.
    EXPECT_EQ(pc::file_seek(fd, 4, 0).value, 4u);
    // The position is 4, so the ten bytes shrink to four.
    EXPECT_TRUE(pc::file_write(fd, "", 0).ok());
    EXPECT_EQ(pc::file_size(fd).value, 4u);
    // A position before the start is refused, and so is an origin other than 0, 1 or 2.
    EXPECT_EQ(pc::file_seek(fd, -1, 0).error, pc::dos_invalid_function);
    EXPECT_EQ(pc::file_seek(fd, 0, 3).error, pc::dos_invalid_function);
    pc::file_close(fd);
}

// The module keeps where each handle stands, so a seek to there costs nothing: reads,
// writes, other handles' appends, failed calls and a handle number used again.
TEST_F(PlatformFiles, SeeksLandWhereReadsAndWritesLeftTheHandle) {
    put("CHAT", "abcdef");
    const std::string name = (dir / "CHAT").string();
    const int fd = int(pc::file_open(name, 2).value);
    char buf[16];
    EXPECT_EQ(pc::file_read(fd, buf, 2).value, 2u);
    // The handle already stands at 2 after the read, so this is a seek that may be skipped. The
    // next read shows whether that was right.
    EXPECT_EQ(pc::file_seek(fd, 2, 0).value, 2u);
    // Sixteen bytes are asked for and four arrive. The kept position must move by the four, to 6,
    // and not by the size of the buffer.
    EXPECT_EQ(pc::file_read(fd, buf, sizeof buf).value, 4u);
    const int other = int(pc::file_open(name, 2).value);
    EXPECT_EQ(pc::file_seek(other, 0, 2).value, 6u);
    EXPECT_EQ(pc::file_write(other, "gh", 2).value, 2u);
    // The handle stood at the old end of the file. The two bytes added through the other handle
    // must be found from here, so a remembered position must not imply a remembered end.
    EXPECT_EQ(pc::file_seek(fd, 6, 0).value, 6u);
    EXPECT_EQ(read_all(fd), "gh") << "another handle's append is read from where this one stood";
    EXPECT_EQ(pc::file_seek(fd, 1, 0).value, 1u);
    // Writing one byte at 1 leaves the handle at 2, and the file now holds aXcdefgh.
    EXPECT_EQ(pc::file_write(fd, "X", 1).value, 1u);
    EXPECT_EQ(pc::file_seek(fd, 2, 0).value, 2u);
    EXPECT_EQ(read_all(fd), "cdefgh") << "a write moves the handle on";

    // The next read fails by order, so the test can see that a failed call does not spoil the kept
    // position: the seek to 3 must still land there.
    pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error);
    EXPECT_FALSE(pc::file_read(fd, buf, 1).ok());
    pc::fault_clear();
    EXPECT_EQ(pc::file_seek(fd, 3, 0).value, 3u);
    EXPECT_EQ(read_all(fd), "defgh");

    pc::file_close(fd);
    pc::file_close(other);
    const int again = int(pc::file_open(name, 0).value);
    // Linux gives out the lowest free descriptor, so this handle most likely has the number of the
    // one that stood at 8. If that old position were still kept, the seek would be skipped and the
    // read would return the whole file.
    EXPECT_EQ(pc::file_seek(again, 8, 0).value, 8u);
    EXPECT_EQ(read_all(again), "") << "a handle opened again starts at 0, whatever the number held";
    pc::file_close(again);
}

TEST_F(PlatformFiles, LockHeldThroughOneHandleRefusesOthersUntilUnlocked) {
    put("NODES.DAT", std::string(64, '\0'));
    const std::string name = (dir / "NODES.DAT").string();
    const pc::dos_call h1 = pc::file_open(name, 2);
    const pc::dos_call h2 = pc::file_open(name, 2);
    ASSERT_TRUE(h1.ok() && h2.ok());
    // Locks one byte at offset 10, much as a node would claim its slot.
    ASSERT_TRUE(pc::file_lock(int(h1.value), 10, 1).ok());

    // Another handle of the same process meets the lock, as under DOS.
    EXPECT_EQ(pc::file_lock(int(h2.value), 10, 1).error, pc::dos_lock_violation);
    // The probe tries the same byte from another process. Byte 11 is free, so the lock covers no
    // more than was asked for.
    EXPECT_EQ(run("lock " + name + " 10"), pc::dos_lock_violation);
    EXPECT_EQ(run("lock " + name + " 11"), pc::dos_ok);
    // Closing another handle of the file must not drop the lock (POSIX record locks would).
    pc::file_close(int(h2.value));
    // The first handle is still open, so its lock must have outlived the close of the second.
    EXPECT_EQ(run("lock " + name + " 10"), pc::dos_lock_violation);

    EXPECT_TRUE(pc::file_unlock(int(h1.value), 10, 1).ok());
    EXPECT_EQ(run("lock " + name + " 10"), pc::dos_ok);
    // A zero length locks nothing (to POSIX it would mean the whole rest of the file).
    EXPECT_TRUE(pc::file_lock(int(h1.value), 0, 0).ok());
    // Byte 20 lies behind offset 0, so it would be refused if the empty range had been taken as
    // everything up to the end.
    EXPECT_EQ(run("lock " + name + " 20"), pc::dos_ok);
    pc::file_close(int(h1.value));
}

TEST_F(PlatformFiles, ChildrenInheritNoHandle) {
    put("data", "x");
    const pc::dos_call h = pc::file_open((dir / "data").string(), 0);
    // The probe's exit status is a set of bits, one for each descriptor it was asked about. The
    // expected 1 means that standard input is open and the file's handle is not.
    ASSERT_TRUE(h.ok());
    // Bit 0: the child's standard input is there, so the probe sees open descriptors.
    EXPECT_EQ(run("fds 0 " + std::to_string(h.value)), 1);
    pc::file_close(int(h.value));
}

TEST_F(PlatformFiles, FindFirstMatchesDosWildcardsIgnoringCase) {
    for (const char* f :
         {"PCBOARD.DAT", "pcboard.sys", "Users", "readme", "notes.txt.bak", ".hidden"})
        put(f, "x");
    fs::create_directory(dir / "Msgs");
    pc::env_set("ZULDRIVE_C", dir.string());
    struct {
        std::string pattern;
        std::string expected;  // names found in order, '|' after each; or the error code
    } cases[] = {
        {"C:\\*.*", ".hidden|Msgs/|PCBOARD.DAT|Users|notes.txt.bak|pcboard.sys|readme|"},
        {"C:\\*", ".hidden|Msgs/|PCBOARD.DAT|Users|notes.txt.bak|pcboard.sys|readme|"},
        {"C:\\PCBOARD.*", "PCBOARD.DAT|pcboard.sys|"},
        {"C:\\*.SYS", "pcboard.sys|"},
        {"C:\\PCB?????.DAT", "PCBOARD.DAT|"},
        {"C:\\PCBOARD?.D??", "PCBOARD.DAT|"},
        {"C:\\?SERS", "Users|"},
        {"C:\\*.", "Msgs/|Users|readme|"},
        {"C:\\README.*", "readme|"},
        {"C:\\*.BAK", "notes.txt.bak|"},
        {"C:\\users", "Users|"},
        {"C:\\MSGS", "Msgs/|"},
        {"C:PCBOARD.SYS", "pcboard.sys|"},
        {"C:\\NOPE*", "error 2"},
        {"C:\\NODIR\\*.*", "error 3"},
    };
    for (const auto& c : cases) {
        std::string got;
        pc::find_entry e;
        // The entry carries the search as well as its result, so the same one has to be handed to
        // find_next until that fails.
        pc::dos_call r = pc::find_first(c.pattern, &e);
        if (!r.ok()) got = "error " + std::to_string(r.error);
        for (; r.ok(); r = pc::find_next(&e))
            got += e.name + (e.is_dir ? "/|" : "|");
        // A search that found something must end with no more files. One that finds nothing fails
        // in find_first instead, with code 2 for no match or 3 for a missing directory.
        if (got.find('|') != std::string::npos) {
            EXPECT_EQ(r.error, pc::dos_no_more_files);
        }
        EXPECT_EQ(got, c.expected) << c.pattern;
    }
    pc::find_entry e;
    ASSERT_TRUE(pc::find_first("C:\\USERS", &e).ok());
    // put wrote the single byte x.
    EXPECT_EQ(e.size, 1u);
}

TEST_F(PlatformFiles, ReplaceKeepsContentAndModeAndLeavesNoTempFile) {
    put("Users", "old contents");
    // The mode is set to something a newly created file is unlikely to get by itself, so that a
    // replace which forgets to carry it over is noticed.
    fs::permissions(dir / "Users",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string data = "new contents";
    EXPECT_TRUE(pc::file_replace(dos("USERS"), data.data(), uint32_t(data.size())).ok());
    // The file is read back as Users: the call named it USERS, but the spelling on disk must stay.
    EXPECT_EQ(get("Users"), data);
    EXPECT_EQ(fs::status(dir / "Users").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the file itself may be left in the directory.
    EXPECT_EQ(names(), std::vector<std::string>{"Users"});

    // A new file, and a failed replace (a full disk) that leaves the old file whole.
    EXPECT_TRUE(pc::file_replace(dos("NEW.DAT"), "n", 1).ok());
    EXPECT_EQ(get("NEW.DAT"), "n");
    // The short write stands for a disk that fills up while the new contents are being written.
    // The old file must not have been touched by then, and the partly written one must be gone.
    pc::fault_set(pc::fault_op::replace, 1, pc::fault_kind::short_write);
    EXPECT_FALSE(pc::file_replace(dos("USERS"), "x", 1).ok());
    EXPECT_EQ(get("Users"), data);
    EXPECT_EQ(names(), (std::vector<std::string>{"NEW.DAT", "Users"}));
    EXPECT_EQ(pc::file_replace(dos("NODIR/X"), "x", 1).error, pc::dos_path_not_found);
}

TEST_F(PlatformFiles, ReplaceTakesAwayTheFileOfAReplaceCutShort) {
    put("PCBOARD.SYS", "old");
    // This is the name under which a replace builds the new contents before putting them in place,
    // here left over from a run that died midway.
    put(".PCBOARD.SYS.new", "half of a kil");
    // Being read-only, the leftover cannot simply be opened and overwritten, except by root. The
    // replace has to remove it first.
    fs::permissions(dir / ".PCBOARD.SYS.new", fs::perms::owner_read);
    EXPECT_TRUE(pc::file_replace(dos("PCBOARD.SYS"), "new", 3).ok());
    EXPECT_EQ(get("PCBOARD.SYS"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"PCBOARD.SYS"});
}

TEST_F(PlatformFiles, FaultedCloseStillFreesTheDescriptor) {
    put("F", "x");
    const pc::dos_call opened = pc::file_open(dos("F"), 0);
    ASSERT_TRUE(opened.ok());
    const int fd = int(opened.value);
    // The close reports an error, yet the descriptor must be released all the same, or each failed
    // close would use up one handle for good.
    pc::fault_set(pc::fault_op::close, 1, pc::fault_kind::io_error);
    EXPECT_FALSE(pc::file_close(fd).ok());
    // Asks Linux directly whether the descriptor exists. EBADF is its answer for a number that is
    // not open; errno has to be checked before another call can change it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(PlatformFiles, ReplaceThroughALinkReplacesItsTarget) {
    put("real", "old");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(pc::file_replace((dir / "link").string(), "new", 3).ok());
    // A rename onto the link's own name would put a plain file in its place and leave the old
    // contents in real. The link has to be followed first.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(get("real"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(PlatformFiles, DeleteMapsNamesAndErrors) {
    put("Old.Txt", "x");
    // The upper-case name must find Old.Txt, as it does when opening.
    EXPECT_TRUE(pc::file_delete(dos("OLD.TXT")).ok());
    EXPECT_FALSE(fs::exists(dir / "Old.Txt"));
    EXPECT_EQ(pc::file_delete(dos("OLD.TXT")).error, pc::dos_file_not_found);
    EXPECT_EQ(pc::file_delete(dos("NODIR/OLD.TXT")).error, pc::dos_path_not_found);
}

// The count covers calls the fault could apply to, starting from fault_set. In wwrr with the first
// read set to fail, the writes do not count and the third call fails. A short write set for any
// call passes over both reads in rrw and hits the write.
TEST_F(PlatformFiles, FaultsHitTheNthCallOrEveryCallFromIt) {
    put("data", std::string(100, 'd'));
    const pc::dos_call h = pc::file_open((dir / "data").string(), 2);
    ASSERT_TRUE(h.ok());
    const int fd = int(h.value);
    struct {
        pc::fault_op op;
        int nth;
        pc::fault_kind kind;
        bool sticky;
        uint16_t code;
        const char* calls;     // r read, w write (of 10 bytes), l lock, s seek
        const char* expected;  // per call: . ok, e the error, h a half write, v lock violation
    } cases[] = {
        {pc::fault_op::read, 3, pc::fault_kind::io_error, false, 0, "rrrrr", "..e.."},
        {pc::fault_op::read, 2, pc::fault_kind::io_error, true, 0, "rrrrr", ".eeee"},
        {pc::fault_op::read, 1, pc::fault_kind::io_error, false, 0, "wwrr", "..e."},
        {pc::fault_op::any, 3, pc::fault_kind::io_error, false, 0, "rwsr", "..e."},
        {pc::fault_op::write, 2, pc::fault_kind::short_write, true, 0, "wwrw", ".h.h"},
        {pc::fault_op::any, 1, pc::fault_kind::short_write, false, 0, "rrw", "..h"},
        {pc::fault_op::lock, 1, pc::fault_kind::lock_refused, false, 0, "ll", "v."},
        {pc::fault_op::seek, 1, pc::fault_kind::io_error, false, 25, "ss", "e."},
    };
    for (const auto& c : cases) {
        // Clearing first ends a sticky fault from the case before, which would otherwise spill
        // into this one.
        pc::fault_clear();
        pc::fault_set(c.op, c.nth, c.kind, c.sticky, c.code);
        std::string got;
        // A code of 0 asks for the default, which for these calls is a read fault; the seek case
        // names 25 instead.
        const uint16_t code = c.code != 0 ? c.code : pc::dos_read_fault;
        for (const char* p = c.calls; *p != '\0'; ++p) {
            char buf[10] = {};
            pc::dos_call r;
            switch (*p) {
                case 'r':
                    r = pc::file_read(fd, buf, 10);
                    break;
                case 'w':
                    r = pc::file_write(fd, "0123456789", 10);
                    break;
                case 'l':
                    r = pc::file_lock(fd, 0, 1);
                    // Gives the byte back at once, so the next l starts without a lock. After a
                    // refused lock there is nothing to release and the result is of no interest.
                    pc::file_unlock(fd, 0, 1);
                    break;
                default:
                    r = pc::file_seek(fd, 0, 0);
                    break;
            }
            // A half write counts as a success: ok() holds and 5 of the 10 bytes are reported, so
            // it can be told from a full write by the count alone.
            if (r.ok())
                got += *p == 'w' && r.value == 5 ? 'h' : '.';
            else if (r.error == code)
                got += 'e';
            else if (r.error == pc::dos_lock_violation)
                got += 'v';
            else
                got += '?';
        }
        EXPECT_EQ(got, c.expected) << c.calls << " nth " << c.nth;
    }
    pc::file_close(fd);

    // Opens fail with access denied unless told otherwise; fault_clear ends every fault.
    pc::fault_clear();
    // Sticky, so opens go on failing until fault_clear. The create below runs while this fault is
    // still set.
    pc::fault_set(pc::fault_op::open, 1, pc::fault_kind::io_error, true);
    EXPECT_EQ(pc::file_open((dir / "data").string(), 0).error, pc::dos_access_denied);
    // A fault of opens leaves creates alone.
    const pc::dos_call created = pc::file_create((dir / "other").string());
    EXPECT_TRUE(created.ok());
    pc::file_close(int(created.value));
    pc::fault_clear();
    const pc::dos_call again = pc::file_open((dir / "data").string(), 0);
    // The same open that was refused above works once the faults are cleared.
    EXPECT_TRUE(again.ok());
    pc::file_close(int(again.value));
}

}  // namespace

namespace {

// A rename as DOS does it: found case-insensitively, never over an existing
// file, errors by DOS code.
TEST_F(PlatformFiles, RenameNeverReplaces) {
    put("event.sys", "new");
    put("EVENT.BAT", "old");
    // The rename of Linux replaces an existing target without a word, so the module has to refuse
    // by itself. Both files must come through the refusal with their contents unchanged.
    pc::dos_call r = pc::file_rename(dos("EVENT.SYS"), dos("EVENT.BAT"));
    EXPECT_EQ(r.error, pc::dos_access_denied);
    EXPECT_EQ(get("event.sys"), "new");
    EXPECT_EQ(get("EVENT.BAT"), "old");

    fs::remove(dir / "EVENT.BAT");
    r = pc::file_rename(dos("EVENT.SYS"), dos("EVENT.BAT"));
    ASSERT_TRUE(r.ok());
    // With the target out of the way the rename succeeds, and the file carries the new name as it
    // was given.
    EXPECT_EQ(names(), std::vector<std::string>{"EVENT.BAT"});
    EXPECT_EQ(get("EVENT.BAT"), "new");

    // The source is gone after the rename above, so this is file not found. In the next call the
    // source exists and it is the target's directory that is missing.
    EXPECT_EQ(pc::file_rename(dos("EVENT.SYS"), dos("X")).error, pc::dos_file_not_found);
    EXPECT_EQ(pc::file_rename(dos("EVENT.BAT"), dos("NODIR\\X")).error, pc::dos_path_not_found);
    // A failed rename leaves the source in place.
    EXPECT_EQ(get("EVENT.BAT"), "new");
}

}  // namespace
