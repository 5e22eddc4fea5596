// PCBOARD.DAT on real files: one table of line cases over a full 119-line
// file, the short file, the version warning and the fatal ends.
#include "door/pcboard_dat.h"

#include <functional>
#include <string>
#include <vector>

#include "comm/uart.h"
#include "door/pcboard_sys.h"
#include "door/readbas.h"
#include "door/start_up.h"
#include "state/session.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "term/colour.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::screen_text;

// Puts a PCBOARD.DAT of 119 lines into the test directory, runs read_pcboard_dat on it and checks
// the globals it fills. full_dat supplies a baseline, a test overwrites the lines it is about,
// join turns them into file text, and the fixture's read stores, clears the screen and parses. The
// results in board, colours, uart and reader outlive one read, so a second read in the same test
// must overwrite what the first left. The fatal ends run in a child process, whose traces are its
// exit code and the door's error file.
std::vector<std::string> full_dat() {
    // The index n - 1 keeps the file's own line numbers, which count from 1, visible in the code.
    // A line left at "0" reads as zero for a number and as false for a boolean.
    std::vector<std::string> lines(119, "0");
    lines[0] = "*** PCBoard Version 14.5 data file ***";
    lines[29 - 1] = "C:\\PCB\\USERS";
    lines[30 - 1] = "C:\\PCB\\CALLER";
    lines[41 - 1] = "C:\\PCB\\USERNET.DAT";
    lines[52 - 1] = "COM1";
    lines[91 - 1] = "3";
    lines[94 - 1] = "Test Board";
    lines[96 - 1] = ".ARC";
    lines[110 - 1] = "37";
    lines[111 - 1] = "1";
    lines[113 - 1] = "04:00";
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\r\n";
    return s;
}

// The text is copied into a std::string, so a result does not depend on the heap string staying
// allocated.
std::string heap(heap_str s) {
    return std::string(heap_view(s));
}

class PcboardDatTest : public BoardDirTest {
  protected:
    void SetUp() override {
        BoardDirTest::SetUp();
        // The second argument is the directory the door looks in. It must be set before
        // init_globals, which takes the directory up into the globals.
        testing::set_command_line({"NONE", dir.string()});
        init_globals();
        // The short-file test expects this "0" to survive a read that finds no colour lines. The
        // table reads many files in a row and still expects "0;37", so a read must rebuild the
        // code and not append to the last one.
        colours.colour_codes[0] = "0";
    }
    void read(const std::vector<std::string>& lines) {
        put("PCBOARD.DAT", join(lines));
        // Cleared after the file is stored and before it is read, so that the screen text belongs
        // to this read alone. The version test reads twice and depends on it.
        screen_text().clear();
        read_pcboard_dat();
    }
};

struct line_case {
    const char* what;
    std::vector<std::pair<int, std::string>> lines;  // line number, text
    // A function and not a string, because the global has its value after the read, while the
    // table is built before it.
    std::function<std::string()> value;
    std::string expected;
};

// Globals carry over from row to row, which makes the order useful: "port NONE" follows "port
// COM2", so its 0 shows that the port was written again and not just left alone.
TEST_F(PcboardDatTest, LineCasesTable) {
    const line_case cases[] = {
        {"port COM2", {{52, "COM2"}}, [] { return std::to_string(board.com_port); }, "2"},
        {"port NONE", {{52, "NONE"}}, [] { return std::to_string(board.com_port); }, "0"},
        {"port COM1 with a comment",
         {{52, "COM1 # the modem"}},
         [] { return std::to_string(board.com_port); },
         "1"},
        {"port blank line", {{52, ""}}, [] { return std::to_string(board.com_port); }, "0"},
        {"node file DAT made XXX",
         {{41, "C:\\PCB\\USERNET.DAT"}},
         [] { return heap(board.usernet_file); },
         "C:\\PCB\\USERNET.XXX"},
        {"node file in lower case unchanged",
         {{41, "c:\\pcb\\usernet.dat"}},
         [] { return heap(board.usernet_file); },
         "c:\\pcb\\usernet.dat"},
        {"colour 1 and 37",
         {{111, "1"}, {110, "37"}},
         [] { return colours.colour_codes[0].string(); },
         "0;1;37"},
        {"colour 0 and 37",
         {{111, "0"}, {110, "37"}},
         [] { return colours.colour_codes[0].string(); },
         "0;37"},
        {"caller log of node 3",
         {{90, "-1"}, {91, "3"}, {30, "C:\\PCB\\CALLER"}},
         [] { return heap(board.caller_log); },
         "C:\\PCB\\CALLER3"},
        {"caller log of a single node",
         {{90, "0"}, {30, "C:\\PCB\\CALLER"}},
         [] { return heap(board.caller_log); },
         "C:\\PCB\\CALLER"},
        {"keyboard time-out",
         {{89, " 15"}},
         [] { return std::to_string(board.kbd_timeout); },
         "15"},
        {"printer on the last line",
         {{119, "2"}},
         [] { return std::to_string(board.printer_port); },
         "2"},
        {"event time as an item",
         {{113, "  04:30 # nightly"}},
         [] { return board.event_time.string(); },
         "04:30"},
        {"archive extension cut to 4",
         {{96, ".ZIPX"}},
         [] { return board.archive_ext.string(); },
         ".ZIP"},
        {"board name is entry 0",
         {{94, "My Board"}, {97, "F1"}, {106, "F10"}},
         [] {
             return heap(board.function_key_texts[0]) + "|" + heap(board.function_key_texts[0]) +
                    "|" + heap(board.function_key_texts[1]) + "|" +
                    heap(board.function_key_texts[10]);
         },
         "My Board|My Board|F1|F10"},
        {"booleans in their places",
         {{5, "-1"},
          {57, "-1"},
          {61, "-1"},
          {71, "-1"},
          {78, "-1"},
          {81, "-1"},
          {82, "-1"},
          {112, "-1"},
          {116, "-1"}},
         [] {
             // Nine flags count 1 each. A flag taken from a wrong line would find the baseline "0"
             // there and bring the sum below 9.
             return std::to_string(board.local_graphics + board.cts_ignore + board.offhook_at_exit +
                                   board.no_input_filter + board.exit_after_call +
                                   board.subscription_mode + board.esc_in_input +
                                   board.event_active + board.event_no_limit);
         },
         "9"},
        {"texts in their places",
         {{2, "Sysop"}, {33, "SEC"}, {47, "LOGOFF"}, {56, "ATH1"}},
         [] {
             return heap(board.sysop_name) + "|" + heap(board.dl_security_file) + "|" +
                    heap(board.logoff_file) + "|" + heap(board.offhook_command);
         },
         "Sysop|SEC|LOGOFF|ATH1"},
        {"numbers in their places",
         {{93, "20"}, {114, "-5"}},
         [] {
             return std::to_string(board.node_check_interval) + "|" +
                    std::to_string(board.event_guard);
         },
         "20|-5"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh baseline for each row keeps one row's changed lines out of the next row's file.
        std::vector<std::string> lines = full_dat();
        for (const auto& [n, text] : c.lines)
            lines[size_t(n - 1)] = text;
        read(lines);
        EXPECT_EQ(c.value(), c.expected);
        // A reader left open would make the next row's open a nested one, which is logged as a
        // mistake.
        EXPECT_EQ(reader.readbas_buf, nullptr) << "the file is closed";
    }
}

TEST_F(PcboardDatTest, DefaultColourReachesTheLocalScreen) {
    read(full_dat());
    EXPECT_NE(screen_text().find("\033[0;1;37m"), std::string::npos);
}

TEST_F(PcboardDatTest, VersionWarningOnlyForAnotherMajorVersion) {
    std::vector<std::string> lines = full_dat();
    read(lines);
    EXPECT_EQ(screen_text().find("Warning"), std::string::npos);
    lines[0] = "*** PCBoard Version 15.0 data file ***";
    read(lines);
    const std::string warning = "Warning: not tested with this version of PCBoard!\r\n";
    ASSERT_NE(screen_text().find(warning), std::string::npos);
    // The first and the last match at the same position mean a single occurrence.
    EXPECT_EQ(screen_text().find(warning), screen_text().rfind(warning)) << "shown once";
    EXPECT_EQ(heap(board.users_file), "C:\\PCB\\USERS") << "the door reads on";
}

TEST_F(PcboardDatTest, ShortFileReadsMarkersFalseAndZero) {
    std::vector<std::string> lines = full_dat();
    // Set before the cut to 60 lines, so this "-1" never reaches the file and multi_node has to
    // come out false.
    lines[90 - 1] = "-1";
    lines.resize(60);
    read(lines);
    EXPECT_EQ(heap(board.users_file), "C:\\PCB\\USERS");
    EXPECT_EQ(heap(board.node_number), "\x1a");
    EXPECT_FALSE(board.multi_node);
    EXPECT_FALSE(board.event_active);
    EXPECT_EQ(board.kbd_timeout, 0);
    EXPECT_EQ(board.printer_port, 0);
    EXPECT_EQ(colours.colour_codes[0].string(), "0") << "no colour made of end-of-file markers";
    EXPECT_EQ(screen_text().find("\033["), std::string::npos);
}

// The letter comes from the PCBOARD.SYS record in memory and not from the file being read, so it
// must be in place before the read. The second read also shows that the flag is cleared again.
TEST_F(PcboardDatTest, SevenBitFromTheGraphicsLetter) {
    caller.pcb_sys.rec.graphics_letter = '7';
    read(full_dat());
    EXPECT_TRUE(uart.seven_bit);
    caller.pcb_sys.rec.graphics_letter = 'Y';
    read(full_dat());
    EXPECT_FALSE(uart.seven_bit);
}

TEST_F(PcboardDatTest, MissingFileIsFatal108) {
    // The path that was tried, as Linux names it, not the upper-cased name the kit built.
    std::string expected_name = path("PCBOARD.DAT");
    install_break_handlers();
    // The child starts with the parent's state and ends with code 99, and the parent's own globals
    // stay as they were. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(read_pcboard_dat(), ::testing::ExitedWithCode(99), "");
    std::string err = door_err();
    EXPECT_NE(err.find("\r\n Error: [108] Can't open: " + expected_name + "\r\n"),
              std::string::npos)
        << err;
}

TEST_F(PcboardDatTest, IntegerOutOfRangeIsTheRangeCheckError) {
    std::vector<std::string> lines = full_dat();
    // 70000 is above 32767, the top of a 16-bit integer. The door must stop here and not go on
    // with the low 16 bits, which would be 4464.
    lines[89 - 1] = "70000";
    put("PCBOARD.DAT", join(lines));
    install_break_handlers();
    EXPECT_EXIT(read_pcboard_dat(), ::testing::ExitedWithCode(99), "");
    std::string err = door_err();
    EXPECT_NE(err.find(" Runtime error: FATAL: Range check PC="), std::string::npos) << err;
}

// The lines that name files keep deep Linux paths whole. A longer line is kept
// as read (up to 254), and the file layer never takes it for the file its first
// path_max characters name.
TEST_F(PcboardDatTest, PathLinesHoldLongLinuxPaths) {
    // This leaves 38 characters minus the length of dir for each file name: a dir of 20 gives
    // names of 18 letters and paths of exactly path_max. The length of dir has to stay below 38.
    const std::string deep = dir.string() + "/" + std::string(path_max - 40, 'n') + "/";
    std::vector<std::string> lines = full_dat();
    // The letter depends on the line number, 29 giving 'd' and 30 giving 'e', so a path stored in
    // the wrong field shows up as a mismatch.
    for (int line : {29, 30, 33, 41, 47})
        lines[line - 1] = deep + std::string(path_max - deep.size(), char('a' + line % 26));
    lines[29 - 1].back() = 'S';
    lines[90 - 1] = "0";  // no node number joined to the caller log
    read(lines);
    for (auto [h, line] : {std::pair{board.users_file, 29},
                           {board.caller_log, 30},
                           {board.dl_security_file, 33},
                           {board.usernet_file, 41},
                           {board.logoff_file, 47}})
        EXPECT_EQ(heap(h), lines[line - 1]) << line;

    fs::create_directories(deep);
    std::string users = lines[29 - 1];
    // The file at the path of exactly path_max characters must exist. Without it the open below
    // would fail even if the longer name were cut to that length. put takes a name relative to
    // dir, hence the prefix and its slash are removed.
    put(users.substr(dir.string().size() + 1), "x");
    lines[29 - 1] = users + "X";
    read(lines);
    EXPECT_EQ(heap(board.users_file), users + "X");
    EXPECT_EQ(dos_open(heap_view(board.users_file), 0), -1);
}

}  // namespace
}  // namespace mardux
