// The DOS file layer against real files in a temporary directory, with the
// test clock (so report pauses cost nothing and can be counted) and the file
// services' fault injection for the error paths.
#include "sys/dos_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

// Checks return values, stored error codes, report text and the time lost to pauses when files are
// opened, read, written, locked, searched and deleted. The fixture points file_layer.diag_out at a
// text record whose output lands in reports, so a test compares whole messages or counts them.
// dos_file_init reads RETRY_COUNT and sets diag_out back to std_output, so a test that changes the
// variable must call it and then set diag_out again. Injected faults are set just before the call
// they should hit and cleared before later calls that must succeed.
class DosFileTest : public testing::TempDirTest {
  protected:
    DosFileTest() : TempDirTest("mdxdf") {}
    void SetUp() override {
        TempDirTest::SetUp();
        // The long-name test pads this directory's path up to path_max characters, so the
        // directory itself has to leave room.
        ASSERT_LT(dir.string().size(), 40u) << "temporary directory too deep for long names";
        pc::env_unset("RETRY_COUNT");
        dos_file_init();
        file_layer.diag_out = &capture;
        pc::test_clock_set({2024, 3, 15, 12, 0, 0, 0});
        // Taken after the clock is set, so elapsed_ms() counts only time that passes during the
        // test, starting from noon.
        start_ms = pc::ms_since_midnight();
    }
    void TearDown() override {
        pc::fault_clear();
        pc::test_clock_off();
        pc::env_unset("RETRY_COUNT");
        // Runs after the variable is unset, so the default retry count returns, and diag_out no
        // longer points at capture, which dies with the fixture.
        dos_file_init();
        TempDirTest::TearDown();
    }
    // A report ends in one CR LF, so counting those pairs counts the reports.
    int report_count() const { return int(testing::count_of(reports, "\r\n")); }
    int32_t elapsed_ms() const { return pc::ms_since_midnight() - start_ms; }

    std::string reports;
    text_file capture;  // collects everything written to it into reports
    // Declared after reports and capture because it refers to both. Members are destroyed in
    // reverse order, so its destructor still finds capture alive when it puts the record's
    // operations back.
    testing::text_capture collecting{capture, reports};
    int32_t start_ms = 0;
};

TEST_F(DosFileTest, RetryCountFromEnvironment) {
    // Only a whole number from 1 to 32767 is taken; a leading blank or plus sign is allowed. Zero,
    // a negative number, trailing letters as in "12x" and anything too large for int16_t, such as
    // 40000, fall back to 5.
    struct {
        const char* value;  // nullptr: unset
        int16_t expected;
    } cases[] = {{nullptr, 5},     {"", 5},    {"0", 5},  {"abc", 5},
                 {"2", 2},         {"12x", 5}, {"-3", 5}, {"40000", 5},
                 {"32767", 32767}, {" 7", 7},  {"+4", 4}, {"99999999", 5}};
    for (const auto& c : cases) {
        if (c.value)
            pc::env_set("RETRY_COUNT", c.value);
        else
            pc::env_unset("RETRY_COUNT");
        dos_file_init();
        EXPECT_EQ(file_layer.retry_count, c.expected) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(file_layer.diag_out, &std_output);
}

TEST_F(DosFileTest, MissingFileFailsAtOnceWithoutReport) {
    EXPECT_EQ(dos_open(path("NOFILE.TXT"), 0), -1);
    EXPECT_EQ(file_layer.last_dos_error, 2);
    // After this silent failure dos_ax() gives the DOS code itself, while after the reported
    // failure in the next test it gives -1.
    EXPECT_EQ(dos_ax(), 2);
    EXPECT_EQ(reports, "");
    EXPECT_EQ(elapsed_ms(), 0);
}

// As final as a missing file: reported once, but neither retried nor paused for.
TEST_F(DosFileTest, MissingDirectoryGivesOneReportAndNoPause) {
    std::string name = path("NODIR/FILE.TXT");
    EXPECT_EQ(dos_open(name, 0), -1);
    EXPECT_EQ(reports, " DOS error [DIR NOT FOUND] on file [" + name + "] during [OPEN]\r\n");
    EXPECT_EQ(dos_ax(), -1);
    EXPECT_EQ(file_layer.last_dos_error, pc::dos_path_not_found);
    EXPECT_EQ(elapsed_ms(), 0);
}

TEST_F(DosFileTest, ReportNamesTheError) {
    // Codes 2, 3 and 5 are reported by name, others as their decimal number.
    struct {
        uint16_t code;
        const char* text;
    } cases[] = {
        {2, "FILE NOT FOUND"}, {3, "DIR NOT FOUND"}, {5, "ACCESS DENIED"}, {4, "4"}, {32, "32"},
        {150, "150"}};
    for (const auto& c : cases) {
        reports.clear();
        // The fault hits the first create only. A second attempt would succeed, so the -1 below
        // shows that dos_create gives up after one error, even with code 4, which dos_open
        // retries.
        pc::fault_set(pc::fault_op::create, 1, pc::fault_kind::io_error, false, c.code);
        EXPECT_EQ(dos_create(path("NEW.TXT")), -1);
        EXPECT_EQ(reports, " DOS error [" + std::string(c.text) + "] on file [" + path("NEW.TXT") +
                               "] during [CREAT]\r\n");
        EXPECT_EQ(file_layer.last_dos_error, c.code);
        pc::fault_clear();
    }
}

TEST_F(DosFileTest, OpenRetriesOtherErrors) {
    put("A.TXT", "x");
    // One failure with code 4, then the retry succeeds.
    pc::fault_set(pc::fault_op::open, 1, pc::fault_kind::io_error, false, 4);
    int16_t h = dos_open(path("A.TXT"), 0);
    EXPECT_GE(h, 0);
    EXPECT_EQ(reports, " DOS error [4] on file [" + path("A.TXT") + "] during [OPEN]\r\n");
    dos_close(h);

    // A sharing violation that persists: one report per attempt.
    reports.clear();
    pc::env_set("RETRY_COUNT", "3");
    dos_file_init();
    file_layer.diag_out = &capture;
    // With true the fault stays in force, so all three attempts allowed by RETRY_COUNT fail and
    // each leaves a report.
    pc::fault_set(pc::fault_op::open, 1, pc::fault_kind::io_error, true, 32);
    EXPECT_EQ(dos_open(path("A.TXT"), 0), -1);
    EXPECT_EQ(report_count(), 3);
}

TEST_F(DosFileTest, ReadRetriesOnlyAccessDenied) {
    // An empty RETRY_COUNT means the default of 5, so code 5 (access denied) gives five reports
    // and with "2" it gives two. Code 30 is not retried and gives one whatever the count.
    struct {
        const char* retry;
        uint16_t code;
        int reports;
    } cases[] = {{"", 5, 5}, {"2", 5, 2}, {"", 30, 1}};
    put("A.TXT", "hello");
    for (const auto& c : cases) {
        pc::env_set("RETRY_COUNT", c.retry);
        dos_file_init();
        file_layer.diag_out = &capture;
        reports.clear();
        int16_t h = dos_open(path("A.TXT"), 0);
        ASSERT_GE(h, 0);
        int32_t before = pc::ms_since_midnight();
        pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error, true, c.code);
        char buf[8];
        EXPECT_EQ(dos_read(h, buf, sizeof buf), -1);
        pc::fault_clear();
        EXPECT_EQ(report_count(), c.reports) << c.retry << " " << c.code;
        EXPECT_NE(reports.find("during [READ]"), std::string::npos);
        // Each report costs a pause of at least 3000 ms on the test clock: five reports take 15000
        // ms or more.
        EXPECT_GE(pc::ms_since_midnight() - before, 3000 * c.reports);
        // The failed reads did not move the file position, so the same handle still delivers all
        // five bytes of "hello".
        EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
        dos_close(h);
    }
}

TEST_F(DosFileTest, NamesAreTrimmedAndLongOnesRefused) {
    put("A.TXT", "x");
    // A name that is empty once trimmed fails without a report, unlike the overlong names further
    // down.
    EXPECT_EQ(dos_open("   ", 0), -1);
    EXPECT_EQ(dos_create(" \r "), -1);
    EXPECT_FALSE(dos_exists("  "));
    EXPECT_EQ(reports, "");

    for (std::string suffix : {"  ", "\r", " \r\n"}) {
        int16_t h = dos_open(path("A.TXT") + suffix, 0);
        EXPECT_GE(h, 0);
        EXPECT_EQ(file_layer.last_file_name, path("A.TXT"));
        // The handle number depends on what the process already has open, so the name table is
        // looked at only for handles 2 to 10.
        if (h >= 2 && h <= 10) {
            EXPECT_EQ(file_layer.open_file_names[h], path("A.TXT"));
        }
        dos_close(h);
    }

    // A name of path_max characters is used whole. A longer one is never cut
    // to another file's name: every call fails as for a missing directory.
    std::string name = path("");
    // path("") ends in a separator, so the added letters form a file name and the whole path is
    // exactly path_max long.
    name += std::string(path_max - name.size(), 'B');
    std::ofstream(name) << "x";
    int16_t h = dos_open(name, 0);
    EXPECT_GE(h, 0);
    EXPECT_EQ(file_layer.last_file_name, name);
    dos_close(h);
    EXPECT_EQ(reports, "");

    std::string longer = name + "X";
    // The file really exists under the longer name, so the failures below can only come from the
    // length of the name.
    std::ofstream(longer) << "x";
    EXPECT_EQ(dos_open(longer, 0), -1);
    EXPECT_EQ(file_layer.last_dos_error, pc::dos_path_not_found);
    // The name kept for reports is cut to path_max - 3 characters plus three dots, which fills
    // path_max exactly.
    std::string shown = name.substr(0, path_max - 3) + "...";
    EXPECT_EQ(file_layer.last_file_name, shown);
    EXPECT_EQ(dos_create(longer), -1);
    EXPECT_FALSE(dos_exists(longer));
    dos_delete(longer);
    EXPECT_TRUE(fs::exists(longer));
    // Only the open and the create are reported; dos_exists and dos_delete refuse the long name
    // silently.
    EXPECT_EQ(reports, " DOS error [DIR NOT FOUND] on file [" + shown + "] during [OPEN]\r\n" +
                           " DOS error [DIR NOT FOUND] on file [" + shown + "] during [CREAT]\r\n");
}

TEST_F(DosFileTest, LockHeldThroughAnotherHandleIsRefusedSilently) {
    put("NODE.DAT", std::string(100, 'n'));
    int16_t a = dos_open(path("NODE.DAT"), 2);
    int16_t b = dos_open(path("NODE.DAT"), 2);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(dos_lock(a, 10, 1));
    EXPECT_FALSE(dos_lock(b, 10, 1));
    EXPECT_EQ(file_layer.last_dos_error, 33);
    // Only the locked byte is refused: handle a holds byte 10, so handle b can still lock byte 11.
    EXPECT_TRUE(dos_lock(b, 11, 1));
    dos_unlock(a, 10, 1);
    EXPECT_TRUE(dos_lock(b, 10, 1));
    // One call releases bytes 10 and 11, which b had locked separately.
    dos_unlock(b, 10, 2);
    EXPECT_EQ(reports, "");
    dos_close(a);
    dos_close(b);
}

TEST_F(DosFileTest, WriteShortOrFailed) {
    // A short write and a failed one both set write_was_short, but only the failed one is
    // reported. In the first case no fault is set, so its kind is unused.
    struct {
        bool fault;
        pc::fault_kind kind;
        bool reported;
    } cases[] = {{false, pc::fault_kind::io_error, false},
                 {true, pc::fault_kind::short_write, false},
                 {true, pc::fault_kind::io_error, true}};
    for (const auto& c : cases) {
        reports.clear();
        int16_t h = dos_create(path("OUT.DAT"));
        ASSERT_GE(h, 0);
        if (c.fault) pc::fault_set(pc::fault_op::write, 1, c.kind);
        dos_write(h, "0123456789", 10);
        pc::fault_clear();
        EXPECT_EQ(file_layer.write_was_short, c.fault);
        EXPECT_EQ(reports.find("during [WRITE]") != std::string::npos, c.reported);
        dos_close(h);
    }
}

TEST_F(DosFileTest, FailingWritesToDiagOutDoNotRecurse) {
    text_file log;
    assign_text(log, path("DEBUG.LOG"));
    ASSERT_EQ(rewrite_text(log), 0);
    // The log now receives the reports about its own failed writes, so a report that triggered
    // another report would never end.
    file_layer.diag_out = &log;
    pc::fault_set(pc::fault_op::write, 1, pc::fault_kind::io_error, true, 30);
    // 200 characters and the line end make 202 bytes, more than one 128-byte buffer, so one write
    // fails here and the remaining 74 bytes fail when the file is closed.
    writeln_text(log, std::string(200, 'd'));
    close_text(log);
    pc::fault_clear();
    // log is a local variable, so diag_out must stop pointing at it before the test returns.
    file_layer.diag_out = &capture;
    EXPECT_EQ(file_layer.write_was_short, true);
    EXPECT_GE(elapsed_ms(), 2 * 3000);  // one report per failed buffer
    EXPECT_EQ(get("DEBUG.LOG"), "");
}

TEST_F(DosFileTest, SeeksAndRecordSeeks) {
    put("REC.DAT", std::string(1000, 'r'));
    int16_t h = dos_open(path("REC.DAT"), 0);
    ASSERT_GE(h, 0);
    dos_lseek(h, 0, 2);
    EXPECT_EQ(dos_tell(), 1000);
    // Record 3 of 128 bytes starts at 3 * 128 = 384; the relative seek of 16 below then gives 400.
    dos_rseek(h, 3, 128, 0);
    EXPECT_EQ(dos_tell(), 384);
    dos_lseek(h, 16, 1);
    EXPECT_EQ(dos_tell(), 400);
    // A position before the start of the file is an error, and it is reported.
    dos_lseek(h, -5, 0);
    EXPECT_NE(reports.find("during [LSEEK]"), std::string::npos);
    dos_close(h);
}

TEST_F(DosFileTest, SeekTextEnd) {
    // The first Ctrl-Z in the last block marks the end of the text, so "A", Ctrl-Z, "B", Ctrl-Z
    // gives 1; without one it is the file's end. The literals are split after \x1a because a
    // following B would be read as another hex digit.
    struct {
        std::string bytes;
        int32_t position;
    } cases[] = {
        {"", 0},
        {"ABC", 3},
        {"ABC\x1a", 3},
        {"A\x1a"
         "B\x1a",
         1},
        {std::string(128, 'A') + "\x1a", 128},
        {std::string(127, 'A') + "\x1a", 127},
        {std::string(200, 'A') + "\x1a\x1a", 200},
        // A Ctrl-Z in an earlier block is text: only the last block counts.
        {"A\x1a" + std::string(140, 'B'), 142},
    };
    for (const auto& c : cases) {
        put("LOG.TXT", c.bytes);
        int16_t h = dos_open(path("LOG.TXT"), 2);
        ASSERT_GE(h, 0);
        seek_text_end(h);
        EXPECT_EQ(dos_tell(), c.position) << c.bytes.size();
        dos_close(h);
    }
    EXPECT_EQ(reports, "");
}

TEST_F(DosFileTest, SeekTextEndAfterFailedReadKeepsTheText) {
    put("LOG.TXT", "line one\r\n");
    int16_t h = dos_open(path("LOG.TXT"), 2);
    pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error, false, 30);
    seek_text_end(h);
    // When the block cannot be read, the position falls back to the file's end, 10 bytes here, so
    // text written next follows the old lines instead of replacing them.
    EXPECT_EQ(dos_tell(), 10);
    dos_close(h);
}

TEST_F(DosFileTest, ExistsAndEmptyFile) {
    put("ONE.ZIP", "zip");
    fs::create_directory(dir / "SUB");
    EXPECT_TRUE(dos_exists(path("ONE.ZIP")));
    EXPECT_TRUE(dos_exists(path("one.zip")));
    EXPECT_TRUE(dos_exists(path("SUB")));
    EXPECT_TRUE(dos_exists(path("*.ZIP")));
    EXPECT_FALSE(dos_exists(path("*.ARC")));
    EXPECT_FALSE(dos_exists(""));
    // The file already holds three bytes; the call must empty it, not merely make sure it exists.
    make_empty_file(path("ONE.ZIP"));
    EXPECT_TRUE(fs::exists(dir / "ONE.ZIP"));
    EXPECT_EQ(get("ONE.ZIP"), "");
    dos_delete(path("ONE.ZIP"));
    EXPECT_FALSE(dos_exists(path("ONE.ZIP")));
    dos_delete(path("ONE.ZIP"));  // a failed delete is never reported
    EXPECT_EQ(reports, "");
}

// Opens `bytes` as a text file for reading, as the configuration reader does.
void open_text(text_file& f, const std::string& name) {
    assign_text(f, name);
    // ASSERT_EQ needs a function returning void, and it leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(reset_text(f), 0);
}

TEST_F(DosFileTest, ReadTextLine) {
    // LF ends a line and CR is dropped, so "A\rB\n" reads as "AB". Text beyond the limit stays for
    // the next call: "ABCDEFG" with limit 3 gives "ABC", "DEF", "G". A Ctrl-Z after text ends that
    // line; at the start of a line it is returned as "\x1a", just like the end of the file, yet a
    // further read goes on behind it.
    struct {
        std::string bytes;
        int limit;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nB", 255, {"A", "B", "\x1a", "\x1a"}},
        {"A\rB\n", 255, {"AB", "\x1a"}},
        {"A\nB\n", 255, {"A", "B", "\x1a"}},
        {"", 255, {"\x1a"}},
        {"\r\n\r\nX", 255, {"", "", "X", "\x1a"}},
        {"A\x1a"
         "B",
         255,
         {"A", "B", "\x1a"}},
        {"\x1a"
         "B",
         255,
         {"\x1a", "B", "\x1a"}},
        {"T\tB\x01\x7f\xe9\n", 255, {"T\tB\x01\x7f\xe9", "\x1a"}},
        {"ABCDEFG\r\nH", 3, {"ABC", "DEF", "G", "H", "\x1a"}},
        // A line of exactly the limit keeps its line end.
        {"ABC\r\nD\n", 3, {"ABC", "D", "\x1a"}},
        {std::string(300, 'x') + "\n", 255, {std::string(255, 'x'), std::string(45, 'x'), "\x1a"}},
        // Lines across the 128-byte refills.
        {std::string(127, 'a') + "\r\n" + std::string(130, 'b') + "\r\nc",
         255,
         {std::string(127, 'a'), std::string(130, 'b'), "c", "\x1a"}},
    };
    for (const auto& c : cases) {
        put("CFG.TXT", c.bytes);
        text_file f;
        open_text(f, path("CFG.TXT"));
        str<255> line;
        for (const auto& expected : c.lines) {
            read_text_line(f, line, c.limit);
            EXPECT_EQ(line.view(), expected) << "file of " << c.bytes.size() << " bytes";
        }
        close_text(f);
    }
    EXPECT_EQ(reports, "");
}

TEST_F(DosFileTest, ReadTextLineUsesAnInstalledBuffer) {
    std::string bytes;
    // The lines total 9890 bytes: 7000 for "line " and the line ends, 2890 for the digits. That is
    // more than the 8704-byte buffer, so the loop below also crosses a second refill of 1186
    // bytes.
    for (int i = 0; i < 1000; ++i)
        bytes += "line " + std::to_string(i) + "\r\n";
    put("BIG.TXT", bytes);
    text_file f;
    open_text(f, path("BIG.TXT"));
    std::vector<uint8_t> big(8704);
    // The record only borrows this memory, so the vector has to outlive the last read and
    // close_text.
    f.buf = big.data();
    f.buf_size = uint16_t(big.size());
    str<255> line;
    read_text_line(f, line, 255);
    EXPECT_EQ(line, "line 0");
    EXPECT_EQ(f.buf_end, 8704);  // one refill of the whole installed buffer
    for (int i = 1; i < 1000; ++i) {
        read_text_line(f, line, 255);
        ASSERT_EQ(line.view(), "line " + std::to_string(i));
    }
    read_text_line(f, line, 255);
    EXPECT_EQ(line, "\x1a");
    close_text(f);
}

TEST_F(DosFileTest, ReadTextLineLeavesTheFileReadableByTheMachinery) {
    put("MIX.TXT", "first\r\nsecond\r\nthird\r\n");
    text_file f;
    open_text(f, path("MIX.TXT"));
    str<255> line;
    read_text_line(f, line, 255);
    EXPECT_EQ(line, "first");
    // Both readers advance the same buffer position, so each one must consume the full line end
    // for the other to start on the next line.
    EXPECT_TRUE(readln_text(f, line));
    EXPECT_EQ(line, "second");
    read_text_line(f, line, 255);
    EXPECT_EQ(line, "third");
    // True only if read_text_line also took the final LF; a leftover byte would still count as
    // text.
    EXPECT_TRUE(eof_text(f));
    close_text(f);
}

TEST_F(DosFileTest, DelayEndsAtMidnight) {
    pc::test_clock_set({2024, 3, 15, 12, 0, 0, 0});
    int32_t before = pc::ms_since_midnight();
    dos_delay(3000);
    EXPECT_GE(pc::ms_since_midnight() - before, 3000);
    pc::test_clock_set({2024, 3, 15, 23, 59, 59, 0});
    dos_delay(3000);
    // Run in full, the delay would end at 00:00:02. The clock value drops to 0 at midnight and
    // could never reach 86399000 + 3000, so the delay stops within the first second of the new
    // day.
    EXPECT_LT(pc::ms_since_midnight(), 1000);
}

}  // namespace
}  // namespace mardux
