// Draws the status rows through the kit's standard output, so they reach the
// local screen only; the console window is switched to the full screen for
// the draw and back to the caller's rows after it, with the cursor and the
// attribute as they were.
#include "sysop/status_line.h"

#include <string>

#include "comm/carrier.h"
#include "comm/console.h"
#include "comm/time_limit.h"
#include "door/pcboard_dat.h"
#include "door/pcboard_sys.h"
#include "door/users.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "state/session.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/macros.h"
#include "term/output.h"

namespace mardux {

int16_t ruler_offset = 0;

namespace {

str<76> area_ruler = "      m.........1.........2.........3.........4.........5.........6.........";

// The rows show fields of PCBOARD.SYS and the user record as they stand in
// the files: a code the console acts on (bell, backspace, line feed, carriage
// return, escape) is shown as a blank, and text stops short of the last
// column (the bottom row would scroll the screen), so no field can move the
// cursor off its row or scroll the caller's window.
void out(std::string_view s) {
    flush_text(std_output);
    const int room = pc::screen_columns - console_where_x();
    std::string text(s.substr(0, room > 0 ? size_t(room) : 0));
    for (char& c : text)
        if (c == '\a' || c == '\b' || c == '\n' || c == '\r' || c == '\x1b') c = ' ';
    write_text(std_output, text);
}
void out_line() {
    writeln_text(std_output);
}

bool flag_on(const char* flag) {
    return flag[0] == '-';
}

void node_prefix() {
    if (board.multi_node) {
        console_normal_colour();
        out(heap_view(board.node_number));
        out(" ");
        console_reverse_colour();
    } else {
        out(" ");
    }
}

void draw_normal() {
    const pcboard_sys_record& sys = caller.pcb_sys.rec;
    node_prefix();
    std::string row = "(";
    row += session.connect_speed.view();
    if (flag_on(sys.error_corrected_flag)) row += "E";
    row += ") ";
    row += session.user_full_name.view();
    row += " - ";
    row += caller.user_rec.city.raw();
    out(row);
    pad_to_column(67 - int(session.program_name.size()));
    out(session.program_name + std::string_view(" "));
    out(sys.logon_time.raw());
    console_blink_reverse_colour();
    out(std::string_view(&sys.sysop_flag, 1));
    console_reverse_colour();
    out(time_text() + std::string_view(" "));
    out_line();

    row.clear();
    if (caller.security_level > 0) {
        row += " (";
        row += yymmdd_to_date(caller.user_rec.date_last_on.raw()).view();
        row += ")  #On=";
        row += word_to_str(caller.user_rec.times_on.get()).view();
        row += "  Sec";
        row += int_to_str(caller.current_conference).view();
        row += "=";
        row += int_to_str(caller.security_level).view();
        row += "  Up=";
        row += word_to_str(caller.user_rec.uploads.get()).view();
        row += "/";
        row += kbytes_text(caller.user_rec.total_ul_bytes).view();
        row += "  Dn=";
        row += word_to_str(caller.user_rec.downloads.get()).view();
        row += "/";
        row += kbytes_text(caller.user_rec.total_dl_bytes).view();
    }
    row += "  (";
    if (flag_on(sys.printer_flag)) row += "P";
    if (flag_on(sys.page_bell_flag)) row += "B";
    if (flag_on(sys.caller_alarm_flag)) row += "A";
    row += ")";
    if (io.printer_echo) row += "P";
    if (session.debug_log_open) row += "F";
    out(row);
    pad_to_column(66);
    out(std::string_view(&time_limits.time_category, 1));
    out(" (Home)=Help ");
}

void draw_key_help() {
    out(std::string("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ") + "\x18\x19" +
        "=+/-5min  v" + kit_short_version);
    pad_to_column(79);
    out_line();
    out("  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat ");
}

bool member_of(int n) {
    return conferences.conf_table != nullptr && n <= conferences.highest_conf &&
           (conferences.conf_table[119 + 5 * n] & 0x80) != 0;
}

void draw_areas() {
    if (session.status_form == 2 && ruler_offset + 70 < conferences.highest_conf)
        ruler_offset = int16_t(ruler_offset + 70);
    else
        ruler_offset = 0;
    area_ruler[5] = ' ';
    for (int i = 0; i < 70; ++i) {
        int n = ruler_offset + i;
        char c = '.';
        if (n == 0) {
            c = 'm';
        } else if (n > conferences.highest_conf) {
            c = ' ';
        } else if (n % 10 == 0) {
            c = char('0' + (n / 10) % 10);
            if ((n / 100) % 10 != 0) area_ruler[size_t(i + 5)] = char('0' + (n / 100) % 10);
        }
        area_ruler[size_t(i + 6)] = c;
    }
    node_prefix();
    out(area_ruler);
    pad_to_column(79);
    out_line();
    out(" areas: ");
    for (int i = 0; i < 70; ++i) {
        int n = ruler_offset + i;
        // No conference list is loaded, so no conference shows as registered
        // or flagged unless a table is present.
        out(member_of(n) ? std::string(1, char('0' + i % 10)) : std::string(" "));
    }
    pad_to_column(79);
}

void draw_details() {
    node_prefix();
    std::string row = " ";
    row += caller.user_rec.data_phone.raw();
    row += " /  ";
    row += caller.user_rec.home_phone.raw();
    row += "  E/D: ";
    row += caller.user_rec.expiration_date.raw();
    row += "  P/W: ************";
    out(row);
    pad_to_column(79);
    out_line();
    row = "  C1: ";
    row += caller.user_rec.comment1.raw();
    row += "   C2: ";
    row += caller.user_rec.comment2.raw();
    out(row);
    pad_to_column(79);
}

// The forms by number; a number outside the table draws form 0.
constexpr void (*status_forms[])() = {draw_normal, draw_key_help, draw_areas, draw_details};

}  // namespace

void pad_to_column(int n) {
    flush_text(std_output);
    int x = console_where_x();
    if (x > n) {
        console_goto(n, console_where_y());
        return;
    }
    if (x < n) out(std::string(size_t(n - x), ' '));
    flush_text(std_output);
}

void draw_status_line(int form) {
    flush_text(std_output);
    console_save_attr();
    check_carrier();
    int x = console_where_x();
    int y = console_where_y();
    if (y > caller_rows) y = caller_rows;
    console_full_window();
    console_goto(1, caller_rows + 1);
    console_reverse_colour();
    if (caller.pcb_sys.rec.display_flag[0] != '-') {
        console_normal_colour();
        x = 1;
        y = 1;
        console_clear_screen();
        console_hide_cursor();
    } else {
        const bool known = form > 0 && form < int(std::size(status_forms));
        status_forms[known ? form : 0]();
        flush_text(std_output);
    }
    console_caller_window(caller_rows);
    console_goto(x, y);
    session.status_form = uint8_t(form);
    console_restore_attr();
    // The cursor moved back without output: the terminal learns it now.
    pc::terminal_refresh();
}

void status_line_start() {
    flush_text(std_output);
    if (console_where_y() > caller_rows) {
        out_line();
        out_line();
        flush_text(std_output);
    }
    console_caller_window(caller_rows);
    console_goto(1, caller_rows);
    draw_status_line(0);
}

void status_line_clear() {
    flush_text(std_output);
    console_full_window();
    console_goto(1, caller_rows + 2);
    console_clear_eol();
    console_goto(1, caller_rows + 1);
    console_clear_eol();
    console_goto(1, caller_rows);
    pc::terminal_refresh();
}

void status_refresh(int32_t, bool bell) {
    draw_status_line(0);
    if (bell) ring_bell();
}

}  // namespace mardux
