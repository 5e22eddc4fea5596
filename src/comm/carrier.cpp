// Carrier watch: a carrier that is absent when looked at, or a hang-up signal
// (SIGHUP, SIGTERM), ends the session; the caller is told only when the loss
// lasts a second, or at once after a hang-up signal, which needs no second
// look. At close-down the line is hung up and the modem may be taken off hook;
// their progress goes to the local screen only. Reading the carrier and the
// modem's characters is left to the communication operations.
#include "comm/carrier.h"

#include "comm/comm.h"
#include "comm/uart.h"
#include "platform/process.h"
#include "state/board.h"
#include "state/caller.h"
#include "state/io.h"
#include "state/session.h"
#include "sys/hooks.h"
#include "sys/memory.h"
#include "sys/text_file.h"
#include "sys/utils.h"

namespace mardux {

namespace {

// Telling the caller goes through the output path, which itself checks the carrier.
bool carrier_check_busy = false;

// A hang-up signal counts as a lost carrier, in a local session too: the
// terminal or the process manager wants the door to close down. Before the
// channel is opened (a fatal error at start-up reports through the output
// path) there is no line that could have been lost.
bool line_lost() {
    return pc::hangup_requested() || (!session.local_session && comm_is_open() && !comm_carrier());
}

void show_local(std::string_view s) {
    write_text(std_output, s);
}

// The second look at a carrier found absent, a second after the first; a
// hang-up signal meanwhile (a host sends one when its caller's connection
// closes) settles it at once.
void wait_for_second_look() {
    const int32_t start = ms_now();
    while (!pc::hangup_requested()) {
        give_up_time_slice();
        const int32_t now = ms_now();
        if (now > start + 1000 || now < start) return;
    }
}

}  // namespace

void check_carrier() {
    if (carrier_check_busy) return;
    carrier_check_busy = true;
    if (line_lost()) {
        if (!session.session_ended && session.logoff_state != -85) {
            wait_for_second_look();
            if (line_lost() && (session.door_mode == '-' || session.door_mode == 'N')) {
                if (hooks.session_lost) hooks.session_lost("Carrier Lost ...");
            }
        }
        // Even a carrier that came back during the second ends the session.
        session.session_ended = true;
    }
    carrier_check_busy = false;
}

void drop_carrier() {
    show_local("Drop Carrier .");
    uart_resume();
    comm_drain();
    // The caller has hung up already, or a hang-up signal ended the session as
    // a lost carrier does: no modem is waited for.
    if (!comm_carrier() || pc::hangup_requested()) return;
    show_local(".");
    // A modem connected slower than its port may still hold text for the caller.
    const pcboard_sys_record& r = caller.pcb_sys.rec;
    delay_ms(session.local_session || r.port_speed.raw() == r.connect_speed.raw() ? 100 : 5000);
    show_local(".");
    comm_lower_dtr();
    delay_ms(500);
    show_local(".  ");
}

void read_modem_response() {
    comm_drain();
    const int32_t start = seconds_now();
    io.input_line.clear();
    io.stacked_line.clear();
    while (io.stacked_line.empty()) {
        const int32_t now = seconds_now();
        if (now > start + 1 || now < start) {
            io.stacked_line = io.input_line;
            io.stacked_line += '?';
        } else if (comm_char_ready()) {
            const uint8_t c = uint8_t(comm_read_char());
            if (c >= 0x20 && c <= 0x7E) {
                io.input_line += char(c);
            } else if (c == '\n' && io.input_line.size() > 1) {
                io.stacked_line = io.input_line;
                io.input_line.clear();
            }
        } else {
            give_up_time_slice();  // the modem answers in its own time
        }
    }
    show_local(io.stacked_line.view());
    show_local(" ");
}

void go_off_hook() {
    if (board.com_port == 0 || session.local_session) return;
    show_local("Going Off-Hook ... ");
    int attempts = 0;
    comm_raise_dtr();
    for (;;) {
        ++attempts;
        if (comm_char_ready()) read_modem_response();
        comm_lower_dtr();
        delay_ms(200);
        comm_raise_dtr();
        delay_ms(200);
        if (comm_carrier()) return;  // the line is in use
        std::string command(heap_view(board.offhook_command));
        command += '\r';
        comm_send(command);
        delay_ms(500);
        do {
            read_modem_response();
        } while (io.stacked_line.at(0) == 'A');  // the modem's echo of the command
        if (io.stacked_line == "OK" || io.stacked_line.at(0) == '?' || attempts > 5) break;
    }
    show_local("\r\n");
}

}  // namespace mardux
