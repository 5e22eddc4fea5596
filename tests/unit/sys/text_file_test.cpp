// Text files: the disk driver against real files in a temporary directory,
// and the generic machinery over operations a test installs, as the local
// console installs its own on std_output.
#include "sys/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "sys/dos_file.h"
#include "unit/support/temp_dir.h"
#include "unit/support/text_capture.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;

// What a test's own operations saw.
struct op_log {
    // The bytes taken from the buffer, in order, whichever of the two operations took them.
    std::string written;
    int inout_calls = 0;
    int flush_calls = 0;
    // The value of buf_pos at each flush, noted before the buffer is emptied.
    std::vector<uint16_t> pending_at_flush;
};

// Takes the buf_pos pending bytes out of the buffer. Setting buf_pos back to 0 is what marks the
// buffer as empty; without it the same bytes would be taken again.
int log_inout(text_file& f) {
    auto* log = static_cast<op_log*>(f.user);
    log->written.append(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    ++log->inout_calls;
    f.buf_pos = 0;
    return 0;
}

// Does the same as log_inout but first notes how much was pending, because buf_pos is 0 by the
// time the test looks at it.
int log_flush(text_file& f) {
    auto* log = static_cast<op_log*>(f.user);
    log->pending_at_flush.push_back(f.buf_pos);
    log->written.append(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    ++log->flush_calls;
    f.buf_pos = 0;
    return 0;
}

// Redirects the file layer's diagnostics into report_log, so a test can tell a silent failure from
// a reported one, and runs on the test clock, so it can tell whether a call spent time waiting.
class TextFileTest : public testing::TempDirTest {
  protected:
    TextFileTest() : TempDirTest("mdxtf") {}
    void SetUp() override {
        TempDirTest::SetUp();
        // The long-name test pads path("") up to path_max, so the directory has to leave room for
        // that.
        ASSERT_LT(dir.string().size(), 40u);
        dos_file_init();
        // This points at a member of the fixture, so it is valid only while the test object lives.
        file_layer.diag_out = &reports;
        pc::test_clock_set({2024, 3, 15, 12, 0, 0, 0});
        // Read after the test clock is set, so that a later reading equal to it means no time has
        // passed.
        start_ms = pc::ms_since_midnight();
    }
    void TearDown() override {
        pc::fault_clear();
        pc::test_clock_off();
        dos_file_init();
        TempDirTest::TearDown();
    }

    text_file reports;
    op_log report_log;
    // Declared after reports and report_log because it is built from both: members are initialised
    // in declaration order and destroyed in reverse.
    testing::text_capture logging{reports, log_inout, &report_log};
    int32_t start_ms = 0;
};

// In "old\r\n\x1a" the Ctrl-Z at offset 5 goes and the new line starts there. A run of three
// Ctrl-Z is removed as a whole, while a file without one is simply extended, even an empty one.
TEST_F(TextFileTest, AppendReplacesTrailingCtrlZ) {
    struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"old\r\n\x1a", "old\r\nnew\r\n"},
        {"old\r\n", "old\r\nnew\r\n"},
        {"", "new\r\n"},
        {"old\x1a\x1a\x1a", "oldnew\r\n"},
    };
    for (const auto& c : cases) {
        put("LOG.TXT", c.before);
        text_file log;
        assign_text(log, path("LOG.TXT"));
        ASSERT_EQ(append_text(log), 0);
        EXPECT_EQ(log.mode, text_mode::output);
        writeln_text(log, "new");
        EXPECT_EQ(close_text(log), 0);
        EXPECT_EQ(get("LOG.TXT"), c.after);
    }
    // None of the appends, the empty file included, gave a diagnostic.
    EXPECT_EQ(report_log.written, "");
}

// Appending to a file that does not exist creates it and still returns 0, so a caller needs no
// separate first-time path.
TEST_F(TextFileTest, AppendCreatesMissingLog) {
    text_file log;
    assign_text(log, path("CALLER.LOG"));
    ASSERT_EQ(append_text(log), 0);
    writeln_text(log, "first entry");
    close_text(log);
    EXPECT_EQ(get("CALLER.LOG"), "first entry\r\n");
}

TEST_F(TextFileTest, TextReachesDiskInBufferfulsAndAtClose) {
    text_file log;
    assign_text(log, path("DEBUG.LOG"));
    ASSERT_EQ(rewrite_text(log), 0);
    writeln_text(log, "one");
    writeln_text(log, "two");
    writeln_text(log, "three");
    // The three lines make 5 + 5 + 7 = 17 bytes, less than the 128-byte buffer, so the file exists
    // but holds nothing until the close.
    EXPECT_EQ(fs::file_size(dir / "DEBUG.LOG"), 0u);
    close_text(log);
    EXPECT_EQ(get("DEBUG.LOG"), "one\r\ntwo\r\nthree\r\n");

    // The name survives the close, so the variable opens again without assign_text, and rewriting
    // drops the 17 bytes already there.
    ASSERT_EQ(rewrite_text(log), 0);
    write_text(log, std::string(130, 'x'));
    // The buffer went out once when it filled at 128; the last 2 of the 130 characters still wait
    // in it.
    EXPECT_EQ(fs::file_size(dir / "DEBUG.LOG"), 128u);
    flush_text(log);  // an explicit flush writes the rest out
    EXPECT_EQ(fs::file_size(dir / "DEBUG.LOG"), 130u);
    writeln_text(log, "y");
    close_text(log);
    EXPECT_EQ(get("DEBUG.LOG"), std::string(130, 'x') + "y\r\n");
    EXPECT_EQ(log.handle, -1);
}

TEST_F(TextFileTest, MissingFileForReadingFailsSilentlyWithCode2) {
    text_file f;
    assign_text(f, path("ABSENT.CFG"));
    EXPECT_EQ(reset_text(f), 2);
    EXPECT_EQ(f.mode, text_mode::closed);
    EXPECT_EQ(report_log.written, "");
    // No time went by on the test clock, so the missing file was not retried after a wait.
    EXPECT_EQ(pc::ms_since_midnight(), start_ms);

    // A missing directory, unlike a missing file, is reported. The log was empty just above, so
    // the text found below comes from this call.
    assign_text(f, path("NODIR/ABSENT.CFG"));
    EXPECT_NE(reset_text(f), 0);
    EXPECT_NE(report_log.written.find("[DIR NOT FOUND]"), std::string::npos);
}

TEST_F(TextFileTest, NamesAreTrimmedAndLongOnesRefused) {
    put("A.CFG", "a\r\n");
    text_file f;
    assign_text(f, path("A.CFG") + "   ");
    // Assigning keeps the trailing blanks; they are trimmed only when the file is opened, as the
    // second check shows.
    EXPECT_EQ(file_layer.last_file_name, path("A.CFG") + "   ");
    ASSERT_EQ(reset_text(f), 0);
    EXPECT_EQ(file_layer.last_file_name, path("A.CFG"));
    close_text(f);

    // A name of path_max characters is kept whole; a longer one opens nothing
    // rather than the file its first path_max characters name.
    std::string name = path("");
    // Pads with as many letters as bring the whole name, directory included, to exactly path_max
    // characters.
    name += std::string(path_max - name.size(), 'L');
    assign_text(f, name);
    EXPECT_EQ(std::string(f.name), name);
    ASSERT_EQ(rewrite_text(f), 0);
    close_text(f);
    EXPECT_TRUE(fs::exists(name));
    assign_text(f, name + "MORE");
    EXPECT_NE(rewrite_text(f), 0);
    EXPECT_NE(reset_text(f), 0);
    EXPECT_EQ(fs::file_size(name), 0u);
    // Only A.CFG and the path_max name may exist. A third entry would mean the overlong name had
    // created a file after all.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(TextFileTest, ReadingLinesAndCharacters) {
    // CR LF, a lone LF and a lone CR each end a line, and Ctrl-Z ends the text although more bytes
    // follow. The literal is split before "after" because its first letters are hex digits and
    // would join the \x1a escape.
    put("IN.TXT", "one\r\ntwo\nthree\rfour\r\n" + std::string(300, 'z') +
                      "\r\nend\x1a"
                      "after");
    text_file f;
    assign_text(f, path("IN.TXT"));
    ASSERT_EQ(reset_text(f), 0);
    str<255> line;
    for (const char* expected : {"one", "two", "three", "four"}) {
        EXPECT_TRUE(readln_text(f, line));
        EXPECT_EQ(line, expected);
    }
    // Of the 300 letters 255 fit. The other 45 must be consumed with the line end, or the
    // character loop below would start with them.
    EXPECT_TRUE(readln_text(f, line));
    EXPECT_EQ(line.view(), std::string(255, 'z'));  // the rest of the long line is skipped
    std::string chars;
    char c;
    while (read_char(f, c))
        chars += c;
    EXPECT_EQ(chars, "end");
    // At the end of the text read_char returns false and leaves Ctrl-Z, 26, in the variable.
    EXPECT_EQ(c, 26);
    EXPECT_TRUE(eof_text(f));
    EXPECT_FALSE(readln_text(f, line));
    close_text(f);

    put("CRLF.TXT", "a,b\r\n");
    assign_text(f, path("CRLF.TXT"));
    ASSERT_EQ(reset_text(f), 0);
    chars.clear();
    while (read_char(f, c))
        chars += c;
    // Unlike the line reader, read_char hands over both characters of a line end.
    EXPECT_EQ(chars, "a,b\r\n");
    close_text(f);
}

TEST_F(TextFileTest, ReadFailureEndsTheInput) {
    put("IN.TXT", "data\r\n");
    text_file f;
    assign_text(f, path("IN.TXT"));
    ASSERT_EQ(reset_text(f), 0);
    pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error, false, 30);
    // Asking for the end has to fill the buffer, so this call meets the failing read and answers
    // true.
    EXPECT_TRUE(eof_text(f));
    EXPECT_NE(report_log.written.find("[30]"), std::string::npos);
    EXPECT_EQ(f.read_error, 30);
    // Only the first read fails, but the text never goes on after the gap.
    str<255> line;
    EXPECT_FALSE(readln_text(f, line));
    EXPECT_EQ(f.read_error, 30);
    close_text(f);
    // Reopening clears the error and starts from the beginning; the fault was for one read only,
    // so the data now arrives.
    ASSERT_EQ(reset_text(f), 0);
    EXPECT_EQ(f.read_error, 0);
    EXPECT_TRUE(readln_text(f, line));
    EXPECT_EQ(line.string(), "data");
    close_text(f);
}

TEST_F(TextFileTest, FailedRefillOfTheLineReaderEndsTheText) {
    // 128-byte buffer: the second line's refill is the failing read.
    put("IN.TXT", std::string(126, 'a') + "\r\n" + "second\r\nthird\r\n");
    text_file f;
    assign_text(f, path("IN.TXT"));
    ASSERT_EQ(reset_text(f), 0);
    str<255> line;
    read_text_line(f, line, 255);
    EXPECT_EQ(line.string(), std::string(126, 'a'));
    pc::fault_set(pc::fault_op::read, 1, pc::fault_kind::io_error, false, 30);
    // The second round would find a working read again, yet the line is still the lone Ctrl-Z: the
    // first failure sticks.
    for (int i = 0; i < 2; ++i) {
        read_text_line(f, line, 255);
        EXPECT_EQ(line.string(), "\x1a");
    }
    EXPECT_EQ(f.read_error, 30);
    EXPECT_TRUE(eof_text(f));
    close_text(f);
}

TEST_F(TextFileTest, InstalledOperationsSeeFullBuffersAndEachWriteEnd) {
    op_log log;
    text_file console;
    console.mode = text_mode::output;
    console.inout_op = log_inout;
    console.flush_op = log_flush;
    console.user = &log;
    // 300 characters fill the 128-byte buffer twice, which gives two inout calls, and leave 300 -
    // 256 = 44 for the flush that ends the write.
    write_text(console, std::string(300, 'c'));
    EXPECT_EQ(log.inout_calls, 2);
    EXPECT_EQ(log.flush_calls, 1);
    EXPECT_EQ(log.pending_at_flush.back(), 44);
    writeln_text(console, "\033[1m");
    // The text and its line end go out in a single flush, not one each.
    EXPECT_EQ(log.flush_calls, 2);
    EXPECT_EQ(log.written, std::string(300, 'c') + "\033[1m\r\n");
}

TEST_F(TextFileTest, StandardOutputDropsTextUntilTheConsoleTakesIt) {
    EXPECT_EQ(std_output.mode, text_mode::output);
    for (int i = 0; i < 50; ++i)
        writeln_text(std_output, std::string(100, 'd'));
    // The loop wrote 50 * 102 = 5100 bytes with nobody taking them, so the position must be held
    // within the buffer.
    EXPECT_LE(std_output.buf_pos, std_output.buf_size);
    EXPECT_EQ(rewrite_text(std_output), 0);
    writeln_text(std_output, "still dropped");
    EXPECT_EQ(std_output.mode, text_mode::output);
}

TEST_F(TextFileTest, MisuseIsHarmless) {
    text_file f;
    EXPECT_EQ(reset_text(f), 102);  // never assigned
    EXPECT_EQ(close_text(f), 103);
    write_text(f, "ignored");
    // A write to a file that is not open must not even reach the buffer.
    EXPECT_EQ(f.buf_pos, 0);
    char c;
    EXPECT_FALSE(read_char(f, c));

    put("IN.TXT", "x");
    assign_text(f, path("IN.TXT"));
    ASSERT_EQ(reset_text(f), 0);
    // Ignored because the file is open for input; the final check shows that the file on disk did
    // not change.
    writeln_text(f, "not for an input file");
    ASSERT_EQ(reset_text(f), 0);  // reopening closes first
    EXPECT_TRUE(read_char(f, c));
    EXPECT_EQ(c, 'x');
    close_text(f);
    EXPECT_EQ(get("IN.TXT"), "x");
}

}  // namespace
}  // namespace mardux
