// The status rows compared whole: every form of the sysop status line drawn on
// the headless 25-row screen, and rows 24 and 25 read back cell by cell, all
// 80 characters and their attributes, so a field that moves by one column,
// loses its colour or runs into its neighbour fails. The caller's data is
// filled with values that make every field show.
#include "sysop/status_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "term/debug_log.h"
#include "term/macros.h"
#include "unit/support/chat_fixture.h"

namespace mardux {
namespace {

using testing::DoorScreenTest;

// 1536000 (1500k) and 10240 (10k) as 8-byte MBF numbers: mantissa bytes low
// to high, then the exponent (129 + the power of two).
const uint8_t mbf_1536000[8] = {0, 0, 0, 0, 0, 0x80, 0x3B, 0x95};
const uint8_t mbf_10240[8] = {0, 0, 0, 0, 0, 0, 0x20, 0x8E};

// A 5-byte entry per conference at 119 + 5n; bit 7 of its first byte: a member.
uint8_t conference_table[119 + 5 * 26];

// Cell attributes as letters: reverse (the status text), normal (the node
// number), blinking reverse (the sysop flag), and 07h (a cell never written).
char attr_letter(uint8_t attr) {
    switch (attr) {
        case 0x70:
            return 'r';
        case 0x0F:
            return 'n';
        case 0xF0:
            return 'b';
        case 0x07:
            return '.';
        default:
            return '?';
    }
}

// "n2 r77 .1" as the 80 letters it stands for.
std::string runs(const char* counted) {
    std::string out;
    for (const char* p = counted; *p != 0;) {
        char letter = *p++;
        int count = 0;
        while (*p >= '0' && *p <= '9')
            count = count * 10 + (*p++ - '0');
        out.append(size_t(count), letter);
        while (*p == ' ')
            ++p;
    }
    return out;
}

std::string row_chars(int row) {
    const pc::cell* cells = pc::screen_row_cells(row);
    std::string s;
    for (int c = 0; c < pc::screen_columns; ++c)
        s += char(cells[c].ch);
    return s;
}

std::string row_attrs(int row) {
    const pc::cell* cells = pc::screen_row_cells(row);
    std::string s;
    for (int c = 0; c < pc::screen_columns; ++c)
        s += attr_letter(cells[c].attr);
    return s;
}

struct rows_case {
    const char* name;
    void (*prepare)();  // changes to the caller above
    void (*draw)();
    const char* row24;  // all 80 characters
    const char* row25;
    const char* attrs24;  // as runs of attribute letters
    const char* attrs25;
    bool rings = false;  // the draw also rings the bell
};
void PrintTo(const rows_case& c, std::ostream* os) {
    *os << c.name;
}

// The caller every form shows: node 7 of a multi-node board, an error-corrected
// connection at 38400, the printer, page bell and caller alarm flags on, the
// sysop flag N, the printer echo on and the capture file open.
class StatusRowsTest : public DoorScreenTest, public ::testing::WithParamInterface<rows_case> {
  protected:
    void SetUp() override {
        DoorScreenTest::SetUp();
        board.multi_node = true;
        savestr(board.node_number, "7");
        session.connect_speed = "38400";
        session.user_full_name = "JANE Q ROE";
        session.program_name = "Quorvil";
        pcboard_sys_record& sys = caller.pcb_sys.rec;
        std::memcpy(sys.error_corrected_flag, "-1", 2);
        std::memcpy(sys.printer_flag, "-1", 2);
        std::memcpy(sys.page_bell_flag, "-1", 2);
        std::memcpy(sys.caller_alarm_flag, "-1", 2);
        sys.sysop_flag = 'N';
        sys.logon_time.set("11:42");
        user_record& u = caller.user_rec;
        u.city.set("SPRINGFIELD, IL");
        u.data_phone.set("555-123-4567");
        u.home_phone.set("555-987-6543");
        u.date_last_on.set("240301");
        u.times_on = 123;
        u.uploads = 56;
        u.downloads = 78;
        std::memcpy(u.total_ul_bytes, mbf_1536000, 8);
        std::memcpy(u.total_dl_bytes, mbf_10240, 8);
        u.comment1.set("LIKES THE CHAT DOOR");
        u.comment2.set("SYSOP'S FRIEND");
        u.expiration_date.set("251231");
        caller.security_level = 20;
        caller.current_conference = 4;
        time_limits.time_category = '0';
        io.printer_echo = true;
        session.debug_log_name = path("CAPTURE");
        open_debug_log();
        ASSERT_TRUE(session.debug_log_open);
    }
    void TearDown() override {
        close_debug_log();
        io.printer_echo = false;
        DoorScreenTest::TearDown();
    }
};

void nothing() {}

const rows_case rows_cases[] = {
    {"Normal", nothing, [] { draw_status_line(0); },
     "7 (38400E) JANE Q ROE - SPRINGFIELD, IL                    Quorvil 11:42N12:00  ",
     " (03-01-24)  #On=123  Sec4=20  Up=56/1500k  Dn=78/10k  (PBA)PF   0 (Home)=Help  ",
     "n2 r70 b1 r6 .1", "r79 .1"},
    {"HomeKeyHelp", nothing, [] { draw_status_line(1); },
     "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.4      ",
     "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat  ", "r78 .2",
     "r79 .1"},
    {"PgUpAreasWithoutAConferenceList", nothing, [] { draw_status_line(2); },
     "7       m                                                                       ",
     " areas:                                                                         ",
     "n2 r76 .2", "r78 .2"},
    {"PgUpAreasOfTwentyFiveConferences",
     [] {
         std::memset(conference_table, 0, sizeof conference_table);
         for (int n : {0, 3, 10, 25})
             conference_table[119 + 5 * n] = 0x80;
         conferences.conf_table = conference_table;
         conferences.highest_conf = 25;
     },
     [] { draw_status_line(2); },
     "7       m.........1.........2.....                                              ",
     " areas: 0  3      0              5                                              ",
     "n2 r76 .2", "r78 .2"},
    {"PgDnCallerDetails", nothing, [] { draw_status_line(3); },
     "7  555-123-4567  /  555-987-6543   E/D: 251231  P/W: ************               ",
     "  C1: LIKES THE CHAT DOOR              C2: SYSOP'S FRIEND                       ",
     "n2 r76 .2", "r78 .2"},
    {"SysopChatCategory", nothing, [] { set_time_category('7'); },
     "7 (38400E) JANE Q ROE - SPRINGFIELD, IL                    Quorvil 11:42N12:00  ",
     " (03-01-24)  #On=123  Sec4=20  Up=56/1500k  Dn=78/10k  (PBA)PF   7 (Home)=Help  ",
     "n2 r70 b1 r6 .1", "r79 .1"},
    // The key wait's refresh that also rings the inactivity warning bell (the
    // bell also reaches the printer, so the echo is off here).
    {"InactivityWarningRefresh", [] { io.printer_echo = false; }, [] { status_refresh(115, true); },
     "7 (38400E) JANE Q ROE - SPRINGFIELD, IL                    Quorvil 11:42N12:00  ",
     " (03-01-24)  #On=123  Sec4=20  Up=56/1500k  Dn=78/10k  (PBA)F    0 (Home)=Help  ",
     "n2 r70 b1 r6 .1", "r79 .1", true},
    // A name and city that reach past column 59: the program name is moved
    // back to column 60 and writes over the end of the city.
    {"LongNameOverwrittenByProgramName",
     [] {
         session.user_full_name = "ALEXANDRA Q VANDERBILT-SMYTHE";
         caller.user_rec.city.set("SOUTH SAN FRANCISCO, CA");
     },
     [] { draw_status_line(0); },
     "7 (38400E) ALEXANDRA Q VANDERBILT-SMYTHE - SOUTH SAN FRANCIQuorvil 11:42N12:00  ",
     " (03-01-24)  #On=123  Sec4=20  Up=56/1500k  Dn=78/10k  (PBA)PF   0 (Home)=Help  ",
     "n2 r70 b1 r6 .1", "r79 .1"},
    {"SingleNodeNewCaller",
     [] {
         board.multi_node = false;
         caller.security_level = 0;
     },
     [] { draw_status_line(0); },
     " (38400E) JANE Q ROE - SPRINGFIELD, IL                     Quorvil 11:42N12:00  ",
     "  (PBA)PF                                                        0 (Home)=Help  ",
     "r72 b1 r6 .1", "r79 .1"},
    // The local display switched off: the whole screen is blanked in the
    // normal colour instead, and no field is drawn.
    {"DisplayOff", [] { std::memcpy(caller.pcb_sys.rec.display_flag, " 0", 2); },
     [] { draw_status_line(0); },
     "                                                                                ",
     "                                                                                ", "n80",
     "n80"},
};

TEST_P(StatusRowsTest, BothRowsMatchCellForCell) {
    const rows_case& c = GetParam();
    ASSERT_EQ(std::strlen(c.row24), 80u);
    ASSERT_EQ(std::strlen(c.row25), 80u);
    show_line("caller text");
    c.prepare();
    c.draw();
    EXPECT_EQ(row_chars(24), c.row24);
    EXPECT_EQ(row_chars(25), c.row25);
    EXPECT_EQ(row_attrs(24), runs(c.attrs24));
    EXPECT_EQ(row_attrs(25), runs(c.attrs25));
    EXPECT_EQ(sent().find('\a') != std::string::npos, c.rings);
    // The caller's rows stay as they were, unless the display is off.
    const bool shown = caller.pcb_sys.rec.display_flag[0] == '-';
    EXPECT_EQ(row(1), shown ? "caller text" : "");
}

INSTANTIATE_TEST_SUITE_P(Forms, StatusRowsTest, ::testing::ValuesIn(rows_cases),
                         [](const ::testing::TestParamInfo<rows_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mardux
