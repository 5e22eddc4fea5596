// Test program for the PC screen on a terminal: draws a screen with code
// page 437 box characters, colours and a status line, then shows and logs
// every PC key it receives. After each refresh it writes the screen's text
// (as UTF-8) to DUMP, so a test can compare it with what the terminal shows.
// 'q' ends it normally; a hang-up (SIGHUP, SIGTERM) ends it through
// exit_process; a fatal signal ends it with code 99; all restore the terminal.
//
// usage: platform_screen_demo LOG DUMP
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/wait.h"

namespace {

std::string log_path;
std::string dump_path;

void log_line(const std::string& line) {
    std::ofstream log(log_path, std::ios::app);
    log << line << '\n';
}

// The screen's rows as UTF-8 text, trailing blanks removed, replaced in one step.
void dump_screen() {
    std::string text;
    for (int r = 1; r <= pc::screen_rows(); ++r) {
        std::string row = pc::screen_row_text(r);
        for (char c : row) {
            const pc::utf8_form& f = pc::cp437_utf8[uint8_t(c)];
            text.append(f.bytes, f.size);
        }
        text += '\n';
    }
    std::string tmp = dump_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(tmp, dump_path);
}

void show() {
    pc::terminal_refresh();
    dump_screen();
}

void on_fatal(int sig) {
    log_line("FATAL " + std::to_string(sig));
    pc::exit_process(99);
}

std::string hex(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

void draw() {
    int rows = pc::screen_rows();
    pc::screen_set_text_attr(0x1F);
    pc::screen_write(" Platform screen demo");
    pc::screen_clreol();
    pc::screen_set_text_attr(0x0E);
    pc::screen_gotoxy(3, 3);
    pc::screen_write("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    pc::screen_gotoxy(3, 4);
    pc::screen_write("\xBA \x01 \x82\xB0\xB1\xB2\xDB \xBA");
    pc::screen_gotoxy(3, 5);
    pc::screen_write("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    pc::screen_set_text_attr(0x07);
    pc::screen_gotoxy(1, 7);
    pc::screen_write("ROWS=" + std::to_string(rows) +
                     " MONO=" + (pc::screen_monochrome() ? "1" : "0") + "\r\n");
    pc::screen_put_text_at(1, rows - 1, " status line one", 0x70);
    pc::screen_put_text_at(1, rows, " status line two", 0x70);
    // The keys scroll in a window above the status rows.
    pc::screen_window(1, 9, 80, rows - 2);
    pc::screen_write("READY\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: platform_screen_demo LOG DUMP\n");
        return 2;
    }
    log_path = argv[1];
    dump_path = argv[2];
    pc::install_signal_handlers(on_fatal);
    if (!pc::terminal_start(true)) {
        log_line("NO TERMINAL");
        pc::exit_process(3);
    }
    draw();
    show();
    for (;;) {
        if (pc::hangup_requested()) {
            log_line("HANGUP");
            pc::exit_process(0);
        }
        if (!pc::key_pressed()) {
            pc::idle_wait(100);
            continue;
        }
        uint8_t key = pc::read_key();
        std::string line = "KEY " + hex(key);
        if (key == 0) {
            line += ' ';
            line += hex(pc::read_key());
        }
        log_line(line);
        if (key == 'q') {
            pc::exit_process(0);
        }
        pc::screen_write(line + "\r\n");
        show();
    }
}
