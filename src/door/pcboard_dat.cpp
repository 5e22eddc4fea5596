// PCBOARD.DAT: the 119 lines of PCBoard's system configuration read in order
// through the configuration line reader, keeping the lines the kit uses.
// What each setting does is the business of the modules that read it.
#include "door/pcboard_dat.h"

#include "comm/uart.h"
#include "door/readbas.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "sys/utils.h"
#include "term/colour.h"

namespace mardux {

namespace {

bool is_eof_marker(std::string_view s) {
    return s.size() == 1 && s[0] == readbas_eof;
}

// The node status file is opened under the extension XXX (PCBoard's file
// with DAT keeps its own name); only the upper-case ".DAT" is recognised.
void usernet_extension() {
    std::string name(heap_view(board.usernet_file));
    size_t dot = name.find(".DAT");
    if (dot == std::string::npos) return;
    name.replace(dot + 1, 3, "XXX");
    savestr(board.usernet_file, name);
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
    colours.colour_codes[0] = part_b;
    colours.colour_codes[0] += ";";
    colours.colour_codes[0] += part_a;
    write_text(std_output, "\033[" + colours.colour_codes[0] + "m");
    flush_text(std_output);
}

}  // namespace

void read_pcboard_dat() {
    path_str name = make_path(session.system_dir.view(), "PCBOARD.DAT");
    openfile(name.view());
    if (!reader.readbas_ok) cant_open(108);

    getitem(io.input_line);  // line 1: the version
    if (io.input_line.at(20) != '1' || io.input_line.at(21) != '4') {
        write_text(std_output, "Warning: not tested with this version of PCBoard!\r\n");
        flush_text(std_output);
    }
    getstr(board.sysop_name);  // 2
    skiplines(2);
    board.local_graphics = getbool();  // 5
    skiplines(23);
    getstr(board.users_file);  // 29
    getstr(board.caller_log);  // 30
    skiplines(2);
    getstr(board.dl_security_file);  // 33
    skiplines(7);
    getstr(board.usernet_file);  // 41
    usernet_extension();
    skiplines(5);
    getstr(board.logoff_file);  // 47
    skiplines(5);               // 48 to 52: line 52 stays in input_line
    board.com_port = port_from_line(io.input_line);
    skiplines(3);
    getstr(board.offhook_command);  // 56
    board.cts_ignore = getbool();   // 57
    skiplines(3);
    board.offhook_at_exit = getbool();  // 61
    skiplines(9);
    board.no_input_filter = getbool();  // 71
    skiplines(6);
    board.exit_after_call = getbool();  // 78
    skiplines(2);
    board.subscription_mode = getbool();  // 81
    board.esc_in_input = getbool();       // 82
    skiplines(6);
    board.kbd_timeout = getint();  // 89
    board.multi_node = getbool();  // 90
    getstr(board.node_number);     // 91
    skiplines(1);
    board.node_check_interval = getint();  // 93
    getstr(board.function_key_texts[0]);   // 94
    skiplines(1);
    getline(board.archive_ext, 4);  // 96
    for (int i = 1; i <= 10; ++i)
        getstr(board.function_key_texts[i]);  // 97 to 106
    skiplines(3);
    str<10> part_a;
    str<4> part_b;
    getline(part_a, 10);  // 110
    getline(part_b, 4);   // 111
    set_default_colour(part_a, part_b);
    board.event_active = getbool();  // 112
    getitem(board.event_time, 7);    // 113
    board.event_guard = getint();    // 114
    skiplines(1);
    board.event_no_limit = getbool();  // 116
    skiplines(2);
    board.printer_port = getint();  // 119
    closefile();

    if (board.multi_node) {
        std::string log(heap_view(board.caller_log));
        log += heap_view(board.node_number);
        savestr(board.caller_log, log);
    }
    uart.seven_bit = caller.pcb_sys.rec.graphics_letter == '7';
}

}  // namespace mardux
