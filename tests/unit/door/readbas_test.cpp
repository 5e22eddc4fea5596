// The configuration line reader on real files: each typed reader's edge
// cases as a table, the end of the file, comma-separated fields, nesting.
#include "door/readbas.h"

#include <functional>
#include <random>
#include <string>

#include "door/pcboard_dat.h"
#include "platform/files.h"
#include "sys/memory.h"
#include "term/line_input.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::screen_text;

// Checks the line reader by writing small files, opening them and comparing what the typed readers
// return as text. The calls share one global reader with a single open file, and each call
// continues where the one before stopped, so the order of the reads is part of each test. Past the
// end, text readers give this one-character marker, numbers give 0 and booleans give false. The
// comment character is global as well and survives an open, so the fixture restores it after each
// test.
const std::string eof_marker(1, '\x1a');

class ReadbasTest : public BoardDirTest {
  protected:
    // The file is closed before the base class finishes. The log name is freed here because the
    // nested-open test stores one.
    void TearDown() override {
        closefile();
        io.comment_char = '#';
        freestr(board.caller_log);
        BoardDirTest::TearDown();
    }
    void open_with(const std::string& bytes) {
        put("CONFIG.TXT", bytes);
        openfile(path("CONFIG.TXT"));
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(reader.readbas_ok);
    }
};

// One reader applied to a file's first item, its result as text.
struct item_case {
    const char* what;
    std::string file;
    std::function<std::string()> read;
    std::string expected;
};

// This and the functions after it give every typed reader the same shape, no argument and a string
// result, so that one table can hold them all.
std::string read_line_item() {
    str<255> s;
    getline(s);
    return s.string();
}
std::string read_item() {
    str<255> s;
    getitem(s);
    return s.string();
}
std::string read_int() {
    return std::to_string(getint());
}
std::string read_long() {
    return std::to_string(getlong());
}
std::string read_bool() {
    return getbool() ? "true" : "false";
}
std::string read_field10() {
    str<255> s;
    getfield(s, 10);
    return s.string();
}
std::string read_dir() {
    path_str s;
    getdir(s);
    return s.string();
}
std::string read_num() {
    // Starts at -1 so that a getnum that stored nothing would show as "-1" and not pass for the 0
    // of an empty field.
    int16_t n = -1;
    getnum(n);
    return std::to_string(n);
}
std::string read_heap() {
    heap_str s = nullptr;
    getstr(s);
    // The copy has to be made before freestr gives the heap string back.
    std::string v(heap_view(s));
    freestr(s);
    return v;
}

// A boolean goes by the first character of the line, so a leading blank or a lower-case y already
// makes it false. A field that is too long keeps its first characters, and each further one
// replaces the last place: with a maximum of 10, "ABCDEFGHIJKLM" keeps A to I, and the tenth place
// goes from J to M. An item loses the blanks before a comment but keeps trailing blanks when there
// is none.
TEST_F(ReadbasTest, TypedReadersTable) {
    // The number readers differ on bad input. getint turns "4x" into 0, while getnum takes the
    // digits of "20a" as 20 and drops the sign of "-5". getlong stops after nine digits, and nine
    // digits fit in 32 bits whatever they are.
    const item_case cases[] = {
        {"bool -1", "-1\r\n", read_bool, "true"},
        {"bool Y", "Yes\r\n", read_bool, "true"},
        {"bool lower y", "yes\r\n", read_bool, "false"},
        {"bool blank first", " -1\r\n", read_bool, "false"},
        {"bool digit", "0\r\n", read_bool, "false"},
        {"bool empty line", "\r\n", read_bool, "false"},
        {"bool past the end", "", read_bool, "false"},
        {"int blank and 42", " 42\r\n", read_int, "42"},
        {"int digit then letter", "4x\r\n", read_int, "0"},
        {"int empty line", "\r\n", read_int, "0"},
        {"int negative edge", "-32768\r\n", read_int, "-32768"},
        {"int past the end", "", read_int, "0"},
        {"long of 12 digits takes 9", "123456789012\r\n", read_long, "123456789"},
        {"long negative", "-70000\r\n", read_long, "-70000"},
        {"item comment cut", "  word   # note\r\n", read_item, "word"},
        {"item keeps trailing blanks", "  word   \r\n", read_item, "word   "},
        {"item comment only", "# note\r\n", read_item, ""},
        {"item past the end", "", read_item, eof_marker},
        {"line unchanged", "  a # b  \r\n", read_line_item, "  a # b  "},
        {"line LF only", "abc\ndef\n", read_line_item, "abc"},
        {"line past the end", "", read_line_item, eof_marker},
        {"heap string", "C:\\PCB\\USERS\r\n", read_heap, "C:\\PCB\\USERS"},
        {"heap string past the end", "", read_heap, eof_marker},
        {"field of 13 letters, max 10", "ABCDEFGHIJKLM,X\r\n", read_field10, "ABCDEFGHIM"},
        {"field leading blanks dropped", "   AB ,C\r\n", read_field10, "AB "},
        {"field after a comment line", "# list\r\nAB,C\r\n", read_field10, "AB"},
        {"field past the end", "", read_field10, eof_marker},
        {"dir upper-cased, backslash gone", "c:\\files\\dl\\,x\r\n", read_dir, "C:\\FILES\\DL"},
        {"dir keeps an inner backslash", "c:\\a\\b,x\r\n", read_dir, "C:\\A\\B"},
        {"dir of a deep Linux path", "/home/" + std::string(240, 'd') + ",x\r\n", read_dir,
         "/HOME/" + std::string(240, 'D')},
        {"num minus 5", "-5,x\r\n", read_num, "5"},
        {"num 20 and a letter", "20a,x\r\n", read_num, "20"},
        {"num empty", ",x\r\n", read_num, "0"},
    };
    for (const item_case& c : cases) {
        SCOPED_TRACE(c.what);
        open_with(c.file);
        EXPECT_EQ(c.read(), c.expected);
        // Without this the next row's open would count as nested.
        closefile();
    }
}

TEST_F(ReadbasTest, FieldsOfASecurityListLine) {
    // A comma and a line end both finish a field, so the fields run on from FREE to NEXT across
    // the lines. The blank before the first comma belongs to the field.
    open_with("C:\\DL ,*.ZIP,20,FREE\r\nNEXT,*.*\r\n");
    str<255> f;
    const char* expected[] = {"C:\\DL ", "*.ZIP", "20", "FREE", "NEXT", "*.*"};
    for (const char* e : expected) {
        getfield(f, 65);
        EXPECT_EQ(f.string(), e);
    }
    // The last field has consumed its line end too, so the end of the file is known before another
    // read is tried.
    EXPECT_TRUE(endfile());
    getfield(f, 65);
    EXPECT_EQ(f.string(), eof_marker);
}

TEST_F(ReadbasTest, FieldsOfAFileWithLinuxLineEnds) {
    // A lone line feed must end a field just as the pair does, with no empty field between B and
    // C.
    open_with("A,B\nC,D\n");
    str<255> f;
    for (const char* e : {"A", "B", "C", "D"}) {
        getfield(f, 65);
        EXPECT_EQ(f.string(), e);
    }
}

TEST_F(ReadbasTest, CommentCharacterChangedStaysChanged) {
    io.comment_char = ';';
    // Opened after the change, to show that opening does not set the character back to '#'. The
    // second line starts with ';', so the field reader skips it whole, including the comma in it.
    open_with("word # kept ; cut\r\n; x,y\r\nA,B\r\n");
    str<255> s;
    getitem(s);
    EXPECT_EQ(s.string(), "word # kept");
    getfield(s, 20);
    EXPECT_EQ(s.string(), "A");
}

TEST_F(ReadbasTest, ReadingPastTheEndGivesMarkersAndZeros) {
    open_with("only line\r\n");
    skipline();
    EXPECT_EQ(io.input_line.string(), "only line");
    // Repeated because reading past the end must not change the state: the third round gives the
    // same answers as the first.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getint(), 0);
        EXPECT_EQ(getlong(), 0);
        EXPECT_FALSE(getbool());
        skipline();
        EXPECT_EQ(io.input_line.string(), eof_marker);
    }
}

TEST_F(ReadbasTest, FailedReadEndsTheDoorInsteadOfShiftingTheLines) {
    start_door_here();
    // The first read fills the buffer, the second refills it by the line
    // reader's plain read, the third is a field's character read.
    std::string big;
    // Larger than the buffer, so that reading on needs a second read from the disk for the fault
    // to hit.
    while (big.size() <= readbas_buf_size)
        big += "a line of the file\r\n";
    struct {
        const char* what;
        int nth;
        std::function<void()> read;
    } cases[] = {
        {"first line", 1, [] { skipline(); }},
        {"line after the first buffer", 2,
         [] {
             // Lines of 20 bytes make 1000 calls ask for 20000 bytes, enough to use up the first
             // buffer and force the refill.
             for (int i = 0; i < 1000; ++i)
                 skipline();
         }},
        {"field", 1,
         [] {
             str<255> field;
             getfield_text(field, 10);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "$door.err");
        open_with(big);
        // Set after the open, so the count starts with the first read of the contents.
        pc::fault_set(pc::fault_op::read, c.nth, pc::fault_kind::io_error, false, 30);
        EXPECT_EXIT(c.read(), ::testing::ExitedWithCode(99), "");
        // The parent's fault is still set after the child has ended, and it must be gone before
        // the error file is read.
        pc::fault_clear();
        closefile();
        EXPECT_NE(door_err().find("READ FAILURE, FN=" + path("CONFIG.TXT") + " B=8,704 N=65,535"),
                  std::string::npos)
            << door_err();
    }
}

TEST_F(ReadbasTest, CapacityCutsAndLongLinesComeInPieces) {
    std::string long_line(300, 'x');
    open_with("abcdefgh\r\n" + long_line + "\r\nnext\r\n");
    // A line longer than the target is cut and its rest dropped, so "efgh" does not turn up in the
    // next read. A line of more than 255 characters is not dropped but continues: 300 arrive as
    // 255 and then 45.
    str<4> four;
    getline(four);
    EXPECT_EQ(four.string(), "abcd");
    str<255> s;
    getline(s);
    EXPECT_EQ(s.size(), 255u);
    getline(s);
    EXPECT_EQ(s.string(), std::string(45, 'x'));
    getline(s);
    EXPECT_EQ(s.string(), "next");
}

TEST_F(ReadbasTest, SkiplinesKeepsStepAndIgnoresNonPositiveCounts) {
    open_with("1\r\n2\r\n3\r\n4\r\n");
    skiplines(0);
    skiplines(-3);
    skiplines(2);
    EXPECT_EQ(io.input_line.string(), "2");
    EXPECT_EQ(getint(), 3);
}

TEST_F(ReadbasTest, OpenFailuresLeaveNothingOpen) {
    openfile("");
    EXPECT_FALSE(reader.readbas_ok);
    openfile(path("MISSING.DAT"));
    EXPECT_FALSE(reader.readbas_ok);
    EXPECT_EQ(reader.readbas_buf, nullptr);
    EXPECT_EQ(screen_text().find("DOS error"), std::string::npos) << "a missing file is no error";
}

TEST_F(ReadbasTest, BufferPresentOnlyWhileOpen) {
    open_with("x\r\n");
    EXPECT_NE(reader.readbas_buf, nullptr);
    EXPECT_EQ(reader.readbas_file.buf_size, readbas_buf_size);
    // Taken while the file is open, so the count includes the buffer. Memory is counted in
    // paragraphs of 16 bytes, hence the division below.
    uint32_t in_use = memory.dos_paragraphs_in_use;
    closefile();
    EXPECT_EQ(reader.readbas_buf, nullptr);
    EXPECT_EQ(memory.dos_paragraphs_in_use, in_use - readbas_buf_size / 16);
}

TEST_F(ReadbasTest, NestedOpenIsLoggedAndTheNewFileRead) {
    // The nested open reports itself in the caller log, so a log name must be set first.
    savestr(board.caller_log, path("CALLER"));
    put("A.TXT", "from a\r\n");
    put("B.TXT", "from b\r\n");
    openfile(path("A.TXT"));
    uint32_t in_use = memory.dos_paragraphs_in_use;
    openfile(path("B.TXT"));
    ASSERT_TRUE(reader.readbas_ok);
    EXPECT_EQ(memory.dos_paragraphs_in_use, in_use) << "the first file's buffer is given back";
    str<255> s;
    getline(s);
    EXPECT_EQ(s.string(), "from b");
    std::string log = get("CALLER");
    std::string expected =
        "      ?READBAS: openfile " + path("B.TXT") + " during " + path("A.TXT") + "!";
    // The fixed text at the front takes 25 of the 62 characters, which leaves 37 for the paths.
    // With a long directory the comparison ends before the second name.
    EXPECT_EQ(log.substr(0, 62), expected.substr(0, 62));
}

// Random files of line ends, commas, comment marks, Ctrl-Z and text, read with
// random readers: every result within its bound, and the reader never runs
// past the file (the sanitizer build watches the buffer).
TEST_F(ReadbasTest, RandomFilesStayWithinBounds) {
    // The fixed seed gives the same files and the same calls on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240315);
    // The backslash after \x1a ends the hex escape, which would otherwise take in the digits that
    // follow. sizeof counts the closing zero byte, so 1 is subtracted when a character is picked.
    const char alphabet[] = "ab \t\r\n,#;\x1a\\0123456789-Y";
    for (int round = 0; round < 200; ++round) {
        std::string file;
        size_t length = rng() % 20000;
        for (size_t i = 0; i < length; ++i)
            file += alphabet[rng() % (sizeof alphabet - 1)];
        open_with(file);
        io.comment_char = rng() % 2 ? '#' : ';';
        for (int step = 0; step < 400; ++step) {
            str<255> s;
            path_str d;
            int16_t n;
            // Runs from -20 to 279, which covers negative limits, zero and limits above the 255
            // characters s can hold.
            int cap = int(rng() % 300) - 20;
            switch (rng() % 6) {
                case 0:
                    getline_text(s, cap);
                    EXPECT_LE(int(s.size()), cap < 0 ? 0 : cap);
                    break;
                case 1:
                    getitem_text(s, cap);
                    EXPECT_LE(int(s.size()), cap < 0 ? 0 : cap);
                    break;
                case 2:
                    getfield_text(s, cap);
                    // Unlike the line and item readers, the field reader may store one character
                    // even when the limit is zero or negative.
                    EXPECT_LE(int(s.size()), cap < 1 ? 1 : cap);
                    break;
                // Nothing is compared for the remaining readers. They take part to move the
                // position in odd ways and must simply return.
                case 3:
                    getdir(d);
                    break;
                case 4:
                    getnum(n);
                    getlong();
                    break;
                case 5:
                    getbool();
                    skipline();
                    break;
            }
        }
        closefile();
    }
}

// Needs no file and so no fixture. Leading blanks and one sign are accepted, while a blank after
// or between the digits makes the whole text 0, and so does a value outside 32 bits. The lowest
// value is written as a subtraction because 2147483648 does not fit a 32-bit int before the minus
// is applied.
TEST(ReadbasDecimal, ConversionTable) {
    const std::pair<const char*, int32_t> cases[] = {
        {"42", 42},        {"  42", 42},
        {"+7", 7},         {"-7", -7},
        {"42 ", 0},        {"4 2", 0},
        {"", 0},           {"-", 0},
        {"x1", 0},         {"2147483647", 2147483647},
        {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
    };
    for (auto [text, value] : cases)
        EXPECT_EQ(decimal_value(text), value) << text;
}

}  // namespace
}  // namespace mardux
