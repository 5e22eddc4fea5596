// Start-up: the session globals from the command line as a table, the
// serial-driver choice from the configuration file, the usage text and the
// LOCAL defaults against a temporary board.
#include "door/start_up.h"

#include <cstring>
#include <string>

#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/readbas.h"
#include "door/users.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/memory.h"
#include "sys/runtime_error.h"
#include "unit/support/board_dir.h"

namespace mardux {
namespace {

namespace fs = std::filesystem;
using testing::BoardDirTest;
using testing::fixture;
using testing::screen_text;
using testing::set_command_line;

// Runs start-up in steps: set_command_line supplies the words, init_globals turns them into
// session names and blank records, and then select_serial_driver, set_local_defaults or the whole
// door_start_up works from those globals. Fatal ends run inside EXPECT_EXIT, which executes the
// statement in a child process, so the parent checks the error and screen files that the child
// leaves in the board directory. The LOCAL tests point ZULDRIVE_C at that directory before they
// use C:\PCB. The user file and caller log names are freed after each test because they live in
// globals.
class StartUpTest : public BoardDirTest {
  protected:
    void TearDown() override {
        freestr(board.users_file);
        freestr(board.caller_log);
        BoardDirTest::TearDown();
    }
};

TEST_F(StartUpTest, GlobalsFromTheCommandLineTable) {
    struct {
        std::initializer_list<std::string_view> words;
        const char* system_dir;
        const char* pcboard_sys;
        const char* door_bat;
        char mode;
        bool no_more;
    } cases[] = {
        {{"Q.CNF", "C:\\"}, "C:", "C:\\PCBOARD.SYS", "C:\\$DOOR.BAT", '-', false},
        {{"Q.CNF", "C:\\PCB"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\$DOOR.BAT", '-', false},
        {{"Q.CNF", "c:\\pcb\\"},
         "c:\\pcb\\",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         '-',
         false},
        {{"Q.CNF", "", "N"}, "", "\\PCBOARD.SYS", "\\$DOOR.BAT", 'N', false},
        {{"Q.CNF", "C:\\PCB", "local"},
         "C:\\PCB",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         'l',
         false},
        {{"Q.CNF", "C:\\PCB", "LOCAL"},
         "C:\\PCB",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         'L',
         false},
        {{"Q.CNF", "C:\\PCB", "NG"},
         "C:\\PCB",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         'N',
         true},
        {{"Q.CNF", "C:\\PCB", "Ng"},
         "C:\\PCB",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         'N',
         false},
        {{"Q.CNF", "C:\\PCB", "NGX"},
         "C:\\PCB",
         "C:\\PCB\\PCBOARD.SYS",
         "C:\\PCB\\$DOOR.BAT",
         'N',
         false},
    };
    // This has to be set before init_globals runs, since the value checked after the loop is the
    // one it stored in session.comspec.
    pc::env_set("COMSPEC", "/bin/bash");
    // "C:\" loses its backslash in system_dir while "c:\pcb\" keeps it, yet both give upper-cased
    // file names with one backslash before the name. The mode is the first letter of the third
    // word as typed, so "local" gives l. Just the exact word NG also turns prompts off: Ng and NGX
    // give mode N alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(*(c.words.begin() + 1));
        // Without a third word init_globals leaves the mode as it finds it, so '-' stands for
        // untouched. Without this reset, a row would see the letter left by the row before.
        session.door_mode = '-';
        session.no_more_prompts = false;
        set_command_line(c.words);
        init_globals();
        EXPECT_EQ(session.config_file_name.string(), "Q.CNF");
        EXPECT_EQ(session.system_dir.string(), c.system_dir);
        EXPECT_EQ(session.pcboard_sys_name.string(), c.pcboard_sys);
        EXPECT_EQ(session.door_bat_name.string(), c.door_bat);
        EXPECT_EQ(session.door_mode, c.mode);
        EXPECT_EQ(session.no_more_prompts, c.no_more);
    }
    EXPECT_EQ(session.comspec.string(), "/bin/bash");
    pc::env_unset("COMSPEC");
}

TEST_F(StartUpTest, InitialImageAndRecords) {
    set_command_line({"NONE", "C:\\PCB"});
    // The 0x55 bytes and the name X make the later checks prove that init_globals cleared the
    // record and the pointer, not that they were empty already.
    std::memset(&caller.user_rec, 0x55, sizeof caller.user_rec);
    savestr(board.users_file, "X");
    init_globals();
    EXPECT_EQ(session.kit_version.string(), "3.44 of 11-11-92");
    const auto* image = reinterpret_cast<const char*>(&caller.pcb_sys.rec);
    // The record starts as 144 blanks with three texts laid over it, at offsets 0, 13 and 18.
    // Comparing the whole image also catches a stray write anywhere else. A two-byte number in the
    // blank part reads as 0x2020.
    std::string expected(144, ' ');
    expected.replace(0, 2, "-1");
    expected.replace(13, 5, "19200");
    expected.replace(18, 5, "Local");
    EXPECT_EQ(std::string(image, 144), expected);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&caller.user_rec)[0], 0);
    EXPECT_EQ(board.users_file, nullptr);
    EXPECT_EQ(board.archive_ext.string(), ".ZIP");
    EXPECT_EQ(session.logoff_state, -99);
}

TEST_F(StartUpTest, SerialDriverFromTheConfigurationFileTable) {
    struct {
        const char* what;
        const char* file;  // nullptr: the name is NONE
        bool fossil;
    } cases[] = {
        {"the word interrupt in any case", "interrupt driven\r\nFOSSIL\r\n", false},
        {"H for hardware", "Hardware\r\n", false},
        {"the word fossil", "fossil\r\n", true},
        {"any other word", "UART\r\n", true},
        {"an empty first line", "\r\nINTERRUPT\r\n", true},
        {"an empty file", "", true},
        {"NONE reads no file", nullptr, false},
    };
    // The first line alone decides: "interrupt driven" wins over the FOSSIL on the line below it,
    // and an empty first line gives the fossil driver although INTERRUPT follows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file != nullptr) put("DOOR.CNF", c.file);
        set_command_line({c.file != nullptr ? path("DOOR.CNF") : "NONE", dir.string()});
        init_globals();
        // Starting from the opposite answer means select_serial_driver must set the flag itself in
        // each row, the NONE row included.
        session.use_fossil = !c.fossil;
        select_serial_driver();
        EXPECT_EQ(session.use_fossil, c.fossil);
        EXPECT_EQ(session.start_dir.string(), fs::current_path().string());
    }
}

TEST_F(StartUpTest, UnopenableConfigurationFileIsFatal10000) {
    set_command_line({path("MISSING.CNF"), dir.string()});
    init_globals();
    install_break_handlers();
    EXPECT_EXIT(select_serial_driver(), ::testing::ExitedWithCode(99), "");
    // The child's memory is gone with it, so the message is read back from the error file; the
    // number is printed with a thousands comma.
    EXPECT_NE(door_err().find(" Error: [10,000] Can't open: " + path("MISSING.CNF")),
              std::string::npos)
        << door_err();
}

TEST_F(StartUpTest, TooFewParametersShowTheUsage) {
    for (const char* first : {"mardux.cnf", "C:\\DOORS\\QUORVIL.CFG"}) {
        SCOPED_TRACE(first);
        // The child of the previous pass wrote both files, and text left from it could satisfy
        // this pass's checks.
        fs::remove(dir / "$door.err");
        fs::remove(dir / testing::screen_file());
        testing::collect_std_output(true);
        set_command_line({first});
        init_globals();
        EXPECT_EXIT(door_start_up(), ::testing::ExitedWithCode(99), "");
        // The expected name is the word without directory and extension: C:\DOORS\QUORVIL.CFG
        // gives QUORVIL, and mardux.cnf gives mardux. The example line of the usage says mardux in
        // both cases.
        std::string name = std::string(first).find("mardux") == 0 ? "mardux" : "QUORVIL";
        std::string screen = screen_file_text();
        // The comparison stops before the first bell character. If there is none, find returns
        // npos and substr takes the whole screen.
        EXPECT_EQ(screen.substr(0, screen.find("\a")),
                  "\r\nUsage:   " + name +
                      " CONFIG_FILE SYSTEM_DIR [LOCAL]\r\nExample: mardux mardux.cnf c:\\pcb2 "
                      "LOCAL\r\n");
        EXPECT_NE(door_err().find("\r\n Error:  Invalid command parameters\r\n"), std::string::npos)
            << door_err();
    }
}

TEST_F(StartUpTest, LocalDefaults) {
    fs::create_directory(dir / "PCB");
    std::string dat = fixture("pcboard.dat");
    put("PCB/PCBOARD.DAT", dat);
    put("PCB/USERS", fixture("users"));
    // Maps drive C to the temporary directory, so that C:\PCB is the PCB directory filled above.
    // It must be in place before set_local_defaults opens the board's files.
    pc::env_set("ZULDRIVE_C", dir.string());
    set_command_line({"NONE", "C:\\PCB", "LOCAL"});
    init_globals();
    // Set after init_globals and before the defaults, because the log line checked at the end
    // carries this name.
    session.program_name = "QUORVIL";
    set_local_defaults();
    pc::env_unset("ZULDRIVE_C");

    EXPECT_EQ(session.door_mode, 'K');
    EXPECT_EQ(session.connect_speed.string(), "Local");
    EXPECT_EQ(session.user_full_name.string(), "SYSOP");
    EXPECT_EQ(session.user_first_name.string(), "SYSOP");
    const pcboard_sys_record& r = caller.pcb_sys.rec;
    EXPECT_EQ(r.logon_time.raw(), "12:00");
    EXPECT_EQ(std::string(r.caller_alarm_flag, 2), "-1");
    EXPECT_EQ(r.user_record.get(), 1);
    // Minutes since midnight: the logon time 12:00 is 12 * 60 = 720.
    EXPECT_EQ(r.logon_minute.get(), 720);
    EXPECT_EQ(r.time_limit.get(), 120);
    EXPECT_EQ(r.graphics_letter, 'N');
    EXPECT_EQ(r.full_name.raw(), "SYSOP                    ");
    EXPECT_FALSE(session.graphics_on);
    EXPECT_EQ(caller.security_level, 110) << "record 1 read";

    std::string log = get("PCB/CALLER3");
    // The log entry is 64 bytes long. The 39 characters compared next end with QUOR, the first
    // four letters of the program name, after the date, time, node, caller and speed.
    ASSERT_EQ(log.size(), 64u) << log;
    EXPECT_EQ(log.substr(0, 39), "03-15-24 (12:00) (3) SYSOP (Local) QUOR");
}

// The sysop at the console is a LOCAL session's caller: with no terminal the door
// refuses at once, saying why, instead of waiting for keys that cannot come.
TEST_F(StartUpTest, LocalWithoutATerminalIsFatal) {
    struct {
        const char* console;  // ZULCONSOLE, or nullptr for unset
        const char* message;
    } cases[] = {
        {nullptr,
         " Error: LOCAL needs a terminal: none on standard input and output, and ZULCONSOLE "
         "is not set\r\n"},
        {"/dev/null", " Error: LOCAL needs a terminal: ZULCONSOLE (/dev/null) opens none\r\n"},
    };
    fs::create_directory(dir / "PCB");
    put("PCB/PCBOARD.DAT", fixture("pcboard.dat"));
    put("PCB/USERS", fixture("users"));
    pc::env_set("ZULDRIVE_C", dir.string());
    // The first row leaves ZULCONSOLE unset, and the second names a device that can be opened but
    // is no terminal; the message differs so that the sysop can tell which it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console ? c.console : "unset");
        // Each pass needs an error file of its own, or the first row's message would still be
        // there for the second.
        fs::remove(dir / "$door.err");
        if (c.console)
            pc::env_set("ZULCONSOLE", c.console);
        else
            pc::env_unset("ZULCONSOLE");
        set_command_line({"NONE", "C:\\PCB", "LOCAL"});
        init_globals();
        EXPECT_EXIT(door_start_up(), ::testing::ExitedWithCode(99), "");
        EXPECT_NE(door_err().find(c.message), std::string::npos) << door_err();
    }
    pc::env_unset("ZULCONSOLE");
    pc::env_unset("ZULDRIVE_C");
}

TEST_F(StartUpTest, LocalGraphicsFromPcboardDat) {
    fs::create_directory(dir / "PCB");
    std::string dat = fixture("pcboard.dat");
    // Four steps, each to just past a CR LF, take line5 from offset 0 to the start of the fifth
    // line. The fixture must have those four line ends: a failed find would wrap npos + 2 round to
    // 1.
    size_t line5 = 0;
    for (int i = 1; i < 5; ++i)
        line5 = dat.find("\r\n", line5) + 2;
    // Replaces the text up to the CR LF and keeps the line end, so the lines after it stay at
    // their numbers.
    dat.replace(line5, dat.find("\r\n", line5) - line5, "-1");
    put("PCB/PCBOARD.DAT", dat);
    put("PCB/USERS", fixture("users"));
    pc::env_set("ZULDRIVE_C", dir.string());
    set_command_line({"NONE", "C:\\PCB", "LOCAL"});
    init_globals();
    set_local_defaults();
    pc::env_unset("ZULDRIVE_C");
    ASSERT_TRUE(board.local_graphics);
    EXPECT_TRUE(session.graphics_on);
    // The letter follows the board setting here, where the unchanged fixture in LocalDefaults
    // gives N.
    EXPECT_EQ(caller.pcb_sys.rec.graphics_letter, 'Y');
}

}  // namespace
}  // namespace mardux
