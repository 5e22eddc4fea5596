// The idle wait against real events: a file changed by another process, a
// descriptor that becomes readable, and nothing at all. Deadlines are
// generous: what is checked is why the wait ended, not how fast.
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "unit/support/idle_wait.h"
#include "unit/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using mardux::testing::settles;
using mardux::testing::timed_wait;
using ms = std::chrono::milliseconds;

class PlatformWait : public mardux::testing::TempDirTest {
  protected:
    PlatformWait() : TempDirTest("plat_wait_") {}
    void TearDown() override {
        pc::test_clock_off();
        TempDirTest::TearDown();
    }
    // Runs `command` in the background after a short pause, so the wait is already blocking.
    void later(const std::string& command) {
        ASSERT_EQ(pc::run_command("", "/c (sleep 0.2; " + command + ") >/dev/null 2>&1 &"), 0);
    }
};

TEST_F(PlatformWait, TestClockAdvancesInsteadOfWaiting) {
    pc::test_clock_set({2024, 1, 1, 10, 0, 0, 0});
    const auto took = timed_wait(60000);
    EXPECT_LT(took, ms(30000));
    EXPECT_EQ(pc::ms_since_midnight(), 10 * 3600000 + 60000);
}

TEST_F(PlatformWait, TimesOutWithNothingToWaitFor) {
    EXPECT_GE(timed_wait(50), ms(50));
    // A file that is not there yet is watched blind: the waits end on their own.
    const int id = pc::wait_watch_file((dir / "missing").string());
    EXPECT_FALSE(pc::wait_watch_sees_all(id));
    EXPECT_LT(timed_wait(60000), ms(30000));
    // Nothing tells what a blind watch missed: its file may always have changed.
    EXPECT_TRUE(pc::wait_watch_changed(id));
    EXPECT_TRUE(pc::wait_watch_changed(id));
    pc::wait_read_file_events_seen(id);
    EXPECT_TRUE(pc::wait_watch_changed(id)) << "seen or not, a blind watch may have missed some";
    pc::wait_unwatch(id);
    EXPECT_TRUE(pc::wait_watch_changed(id)) << "an unknown watch";
    EXPECT_GE(timed_wait(50), ms(50));
}

TEST_F(PlatformWait, WakesWhenAnotherProcessChangesAWatchedFile) {
    std::ofstream(dir / "Quorvil.Cht") << "";
    std::string dos = (dir / "QUORVIL.CHT").string();
    const int id = pc::wait_watch_file(dos);
    ASSERT_GE(id, 0) << "no inotify here";
    const int second = pc::wait_watch_file(dos);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(settles());
    // A new watch counts as changed once; after that only the events a wait read.
    EXPECT_TRUE(pc::wait_watch_changed(id));
    EXPECT_FALSE(pc::wait_watch_changed(id));

    later("printf 'H\\003' >> " + (dir / "Quorvil.Cht").string());
    EXPECT_LT(timed_wait(60000), ms(30000));
    // The events were read, so later waits time out again.
    EXPECT_TRUE(settles());
    EXPECT_TRUE(pc::wait_watch_changed(id));
    EXPECT_FALSE(pc::wait_watch_changed(id));
    EXPECT_TRUE(pc::wait_watch_changed(second)) << "each watch of the file is told";

    // Events read outside a wait count the same.
    ASSERT_EQ(pc::run_command("", "/c printf 'x\\003' >> " + (dir / "Quorvil.Cht").string()), 0);
    pc::wait_read_file_events();
    EXPECT_TRUE(pc::wait_watch_changed(id));

    // Read as seen (the caller read the file to its end where no one else could
    // write it), they tell that watch nothing and end no wait; the other watch
    // of the file is still told.
    (void)pc::wait_watch_changed(second);  // what it was told before
    ASSERT_EQ(pc::run_command("", "/c printf 'y\\003' >> " + (dir / "Quorvil.Cht").string()), 0);
    pc::wait_read_file_events_seen(id);
    EXPECT_FALSE(pc::wait_watch_changed(id));
    EXPECT_TRUE(pc::wait_watch_changed(second));
    EXPECT_TRUE(settles());

    // One of two watches of the same file gone, the other still wakes the wait.
    pc::wait_unwatch(id);
    later("printf 'i\\003' >> " + (dir / "Quorvil.Cht").string());
    EXPECT_LT(timed_wait(60000), ms(30000));
    EXPECT_TRUE(settles());

    pc::wait_unwatch(second);
    ASSERT_EQ(pc::run_command("", "/c printf x >> " + (dir / "Quorvil.Cht").string()), 0);
    EXPECT_GE(timed_wait(50), ms(50));
}

TEST_F(PlatformWait, AWatchThatCannotSeeEveryChangeEndsWaitsOnItsOwn) {
    std::ofstream(dir / "QUORVIL.CHT") << "";
    const int id = pc::wait_watch_file((dir / "QUORVIL.CHT").string());
    ASSERT_GE(id, 0);
    if (!pc::wait_watch_sees_all(id)) GTEST_SKIP() << "no inotify watch on this file system";
    ASSERT_TRUE(settles());
    // The file removed, the kernel drops the watch: from then on the waits end
    // on their own, so that a new file there is read all the same.
    fs::remove(dir / "QUORVIL.CHT");
    EXPECT_LT(timed_wait(60000), ms(30000));
    EXPECT_FALSE(pc::wait_watch_sees_all(id));
    EXPECT_LT(timed_wait(60000), ms(30000));
    pc::wait_unwatch(id);
    EXPECT_GE(timed_wait(300), ms(300));
}

TEST_F(PlatformWait, WakesWhenADescriptorBecomesReadable) {
    const std::string fifo = (dir / "caller").string();
    ASSERT_EQ(pc::run_command("", "/c mkfifo " + fifo), 0);
    // Opened for reading and writing, a FIFO opens at once and never reports an end.
    const pc::dos_call h = pc::file_open(fifo, 2);
    ASSERT_TRUE(h.ok());
    const int fd = int(h.value);
    pc::wait_add_fd(fd);
    pc::wait_add_fd(fd);
    EXPECT_GE(timed_wait(50), ms(50));

    later("printf k > " + fifo);
    EXPECT_LT(timed_wait(60000), ms(30000));
    char c = 0;
    EXPECT_EQ(pc::file_read(fd, &c, 1).value, 1u);
    EXPECT_EQ(c, 'k');

    // A byte waiting on a descriptor that is no longer registered wakes nothing.
    pc::wait_remove_fd(fd);
    ASSERT_EQ(pc::run_command("", "/c printf z > " + fifo), 0);
    EXPECT_GE(timed_wait(50), ms(50));
    pc::file_close(fd);
}

}  // namespace
