// A second process for the platform tests: it takes a lock, opens a file,
// reports which descriptors it inherited, waits for a hang-up, or meets a
// fatal signal, and tells the outcome in its exit code.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace {

std::string marker_dir;

void mark(const char* name) {
    const pc::dos_call r = pc::file_create(marker_dir + "/" + name);
    if (r.ok()) pc::file_close(int(r.value));
}

// Appends one letter to DIR/trace, so the test sees what ran in which order.
void trace(char c) {
    const std::string name = marker_dir + "/trace";
    pc::dos_call r = pc::file_open(name, 2);
    if (!r.ok()) r = pc::file_create(name);
    if (!r.ok()) return;
    pc::file_seek(int(r.value), 0, 2);
    pc::file_write(int(r.value), &c, 1);
    pc::file_close(int(r.value));
}

void first_hook() {
    trace('1');
}
void second_hook() {
    trace('2');
}

void fatal_then_exit(int) {
    trace('F');
    pc::exit_process(99);
}

void fatal_and_return(int) {
    trace('F');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    // lock FILE OFFSET: the DOS code of a one-byte lock there.
    if (mode == "lock" && argc == 4) {
        const pc::dos_call h = pc::file_open(argv[2], 2);
        if (!h.ok()) return 100;
        return pc::file_lock(int(h.value), uint32_t(std::atol(argv[3])), 1).error;
    }
    // open FILE MODE: the DOS code of the open.
    if (mode == "open" && argc == 4) return pc::file_open(argv[2], std::atoi(argv[3])).error;
    // many FILE: the DOS code that ends opening the same file again and again.
    if (mode == "many" && argc == 3) {
        // Closed again before the end: a leak checker at exit needs descriptors of its own.
        std::vector<int> handles;
        uint16_t error = 0;
        while (error == 0 && handles.size() < 100000) {
            const pc::dos_call h = pc::file_open(argv[2], 0);
            if (h.ok()) handles.push_back(int(h.value));
            error = h.error;
        }
        for (int h : handles)
            pc::file_close(h);
        return error;
    }
    // fds N...: bit i set when descriptor N(i) is open here.
    if (mode == "fds") {
        int bits = 0;
        for (int i = 2; i < argc && i < 9; ++i)
            if (pc::file_size(std::atoi(argv[i])).ok()) bits |= 1 << (i - 2);
        return bits;
    }
    // hangup DIR: survives the ignored signals, says "ready", then 0 when a
    // hang-up ended its long wait.
    if (mode == "hangup" && argc == 3) {
        marker_dir = argv[2];
        pc::install_signal_handlers(fatal_then_exit);
        std::raise(SIGINT);
        std::raise(SIGPIPE);
        std::raise(SIGTSTP);
        mark("ready");
        pc::idle_wait(120000);
        return pc::hangup_requested() ? 0 : 1;
    }
    // fatal DIR exit|return SIGNAL: a fatal signal with a callback that ends
    // the process, or one that returns.
    if (mode == "fatal" && argc == 5) {
        marker_dir = argv[2];
        pc::at_restore(first_hook);
        pc::at_restore(second_hook);
        pc::install_signal_handlers(std::strcmp(argv[3], "exit") == 0 ? fatal_then_exit
                                                                      : fatal_and_return);
        std::raise(std::atoi(argv[4]));
        return 1;
    }
    // end DIR return|exit|twice: ends with code 7 by returning from main or by
    // exit_process; twice runs the hooks by hand first, twice.
    if (mode == "end" && argc == 4) {
        marker_dir = argv[2];
        pc::at_restore(first_hook);
        pc::at_restore(second_hook);
        if (std::strcmp(argv[3], "exit") == 0) pc::exit_process(7);
        if (std::strcmp(argv[3], "twice") == 0) {
            pc::run_restore_hooks();
            trace('-');
            pc::run_restore_hooks();
        }
        return 7;
    }
    // child: a command run after install_signal_handlers gets the default
    // signals back, so it dies of SIGINT (0), or ignores it (1).
    if (mode == "child") {
        pc::install_signal_handlers(fatal_then_exit);
        return pc::run_command("", "/c kill -INT $$; exit 3") == -1 ? 0 : 1;
    }
    return 100;
}
