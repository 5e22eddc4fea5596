// PCBOARD.DAT: the 119 lines of PCBoard's system configuration read in order
// through the configuration line reader, keeping the lines the kit uses.
// What each setting does is the business of the modules that read it.
#include "door/pcboard_dat.h"

#include "comm/uart.h"
#include "door/pcboard_sys.h"
#include "door/readbas.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/colour.h"
#include "term/line_input.h"

namespace mardux {

namespace {

bool is_eof_marker(std::string_view s) {
    return s.size() == 1 && s[0] == readbas_eof;
}

// The node status file is opened under the extension XXX (PCBoard's file
// with DAT keeps its own name); only the upper-case ".DAT" is recognised.
void usernet_extension() {
    std::string name(heap_view(usernet_file));
    size_t dot = name.find(".DAT");
    if (dot == std::string::npos) return;
    name.replace(dot + 1, 3, "XXX");
    savestr(usernet_file, name);
}

// Line 52 names the port ("COM1", "NONE"): its fourth character.
int16_t port_from_line(const str<255>& line) {
    uint8_t c = line.at(3);
    if (c == 'E') return 0;
    // A line too short to have a fourth character, or one with something
    // other than a digit there, names no port the driver knows.
    if (c < '0' || c > '9') return 0;
    return int16_t(c - '0');
}

// Lines 110 and 111: the board's default colour as SGR parameters, and the
// local screen put into it.
void set_default_colour(const str<10>& part_a, str<4> part_b) {
    // A file that ends before these lines keeps the kit's default colour: its
    // end-of-file markers would make a sequence no terminal understands.
    if (is_eof_marker(part_a.view()) || is_eof_marker(part_b.view())) return;
    if (part_b == "1") part_b = "0;1";
    default_colour = part_b;
    default_colour += ";";
    default_colour += part_a;
    write_text(std_output, "\033[" + default_colour + "m");
    flush_text(std_output);
}

}  // namespace

void read_pcboard_dat() {
    path_str name = make_path(system_dir.view(), "PCBOARD.DAT");
    openfile(name.view());
    if (!readbas_ok) cant_open(108);

    getitem(input_line);  // line 1: the version
    if (input_line.at(20) != '1' || input_line.at(21) != '4') {
        write_text(std_output, "Warning: not tested with this version of PCBoard!\r\n");
        flush_text(std_output);
    }
    getstr(sysop_name);  // 2
    skiplines(2);
    local_graphics = getbool();  // 5
    skiplines(23);
    getstr(users_file);  // 29
    getstr(caller_log);  // 30
    skiplines(2);
    getstr(dl_security_file);  // 33
    skiplines(7);
    getstr(usernet_file);  // 41
    usernet_extension();
    skiplines(5);
    getstr(logoff_file);  // 47
    skiplines(5);         // 48 to 52: line 52 stays in input_line
    com_port = port_from_line(input_line);
    skiplines(3);
    getstr(offhook_command);  // 56
    cts_ignore = getbool();   // 57
    skiplines(3);
    offhook_at_exit = getbool();  // 61
    skiplines(9);
    no_input_filter = getbool();  // 71
    skiplines(6);
    exit_after_call = getbool();  // 78
    skiplines(2);
    subscription_mode = getbool();  // 81
    esc_in_input = getbool();       // 82
    skiplines(6);
    kbd_timeout = getint();  // 89
    multi_node = getbool();  // 90
    getstr(node_number);     // 91
    skiplines(1);
    node_check_interval = getint();  // 93
    getstr(board_name);              // 94
    skiplines(1);
    getline(archive_ext, 4);  // 96
    for (int i = 1; i <= 10; ++i)
        getstr(function_key_texts[i]);  // 97 to 106
    skiplines(3);
    str<10> part_a;
    str<4> part_b;
    getline(part_a, 10);  // 110
    getline(part_b, 4);   // 111
    set_default_colour(part_a, part_b);
    event_active = getbool();  // 112
    getitem(event_time, 7);    // 113
    event_guard = getint();    // 114
    skiplines(1);
    event_no_limit = getbool();  // 116
    skiplines(2);
    printer_port = getint();  // 119
    closefile();

    if (multi_node) {
        std::string log(heap_view(caller_log));
        log += heap_view(node_number);
        savestr(caller_log, log);
    }
    seven_bit = pcb_sys.rec.graphics_letter == '7';
}

}  // namespace mardux
