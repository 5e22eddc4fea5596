// The chat bench: for each board size, real door nodes and a floor of bare relay processes
// in the same run, each node on its own pseudo-terminal or TCP connection. Keys typed into
// node 1 are timed until the other nodes show them, paced and pasted; the bytes and processor
// time a relayed key costs are counted; idle nodes' wake-ups and processor time may be read
// over a quiet interval; and a large display file is shown by the door against cat. Each
// size and mode is run afresh several times and every figure printed as the median of the
// runs with their spread. Prints tables; asserts nothing.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chatbench/chat_runs.h"
#include "chatbench/display_run.h"
#include "chatbench/door_nodes.h"
#include "chatbench/floor_relay.h"
#include "chatbench/report.h"

namespace fs = std::filesystem;
using namespace chatbench;

namespace {

// Bounds each entry of a size list, and is printed in the usage text so that the two stay in step.
constexpr int max_nodes = 255;
// Ceiling on the floor's idle cap, whether given by option or derived in cap_from: one minute.
constexpr int max_cap_ms = 60000;

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: chat_bench [--nodes N,N...] [--caller-nodes N,N...|none] [--callers MODE,...]\n"
        "                  [--runs R] [--keys K] [--pastes P] [--long-pastes L]\n"
        "                  [--long-paste-keys K] [--idle-seconds S] [--display-kib KIB]\n"
        "                  [--display-runs R] [--floor-cap-ms MS] [--build DIR] [--versus DIR]\n"
        "  --nodes         board sizes, 2 to %d, as LOCAL consoles (default 2,16,64,255)\n"
        "  --caller-nodes  sizes also run as door sessions with a caller (default 16; none)\n"
        "  --callers       the callers' streams: stdio, tcp, telnet, utf-8 (telnet with a\n"
        "                  UTF-8 caller); default all four\n"
        "  --runs          each size and mode afresh, this many times (default 3)\n"
        "  --keys          paced keys a run (default 3000)\n"
        "  --pastes        200-key pastes a run (default 10)\n"
        "  --long-pastes   long pastes a run (default 5), of --long-paste-keys (default 2000)\n"
        "  --idle-seconds  a quiet interval in each run (default 0: none; 60 holds each\n"
        "                  once-a-minute wake-up once)\n"
        "  --display-kib   display file size (default 200; 0 skips it), --display-runs (5)\n"
        "  --floor-cap-ms  the floor's idle cap (default: the door's measured idle interval)\n"
        "  --build         where quorvil and pcbboard are (default $BUILD_DIR, else beside\n"
        "                  this program)\n"
        "  --versus        another build's quorvil, typed into by turns with the door and the\n"
        "                  floor in the same run: two builds compared on the same footing\n",
        max_nodes);
    std::exit(2);
}

// Takes the whole text or nothing: empty text, a leading blank or plus sign, trailing characters
// as in "12x", overflow, and values outside lo to hi all end the program through usage(), so
// callers need no error check.
long number(std::string_view t, long lo, long hi) {
    long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi) usage();
    return v;
}

// Reads a comma-separated list, keeping order and duplicates. "none" and empty text both give an
// empty list. One trailing comma is accepted, since "2," leaves nothing after the 2, but a leading
// or doubled comma yields an empty entry, which number() rejects.
std::vector<int> sizes(std::string_view list) {
    std::vector<int> out;
    if (list == "none") return out;
    while (!list.empty()) {
        // Without a comma this is npos, and substr(0, npos) then takes the rest of the list as the
        // last entry.
        size_t comma = list.find(',');
        out.push_back(int(number(list.substr(0, comma), 2, max_nodes)));
        list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    }
    return out;
}

// The load averages over 1, 5 and 15 minutes, as text; if they cannot be read, only the separating
// blanks come back.
std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A fresh board directory.
fs::path temp_board() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/qbench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("chat_bench: mkdtemp");
        std::exit(1);
    }
    return tmpl;
}

// A board of `n` nodes in a fresh directory, its doors started in `mode`; false (and a note)
// when they did not reach the chat.
bool start_board(const programs& p, const fs::path& board, int n, door_mode mode,
                 std::vector<node_pty>& nodes, chat_figures& f) {
    if (!make_board(p, board, n) || (has_caller(mode) && !place_callers(p, board, n)))
        f.note = "the board tool failed";
    else if (!start_doors(p, board, n, mode, nodes))
        f.note = "the door did not reach the chat";
    return f.note.empty();
}

// The error_code form keeps a failed removal from throwing, so a leftover directory does not end
// the bench.
void remove_board(const fs::path& board) {
    std::error_code ec;
    fs::remove_all(board, ec);
}

// The door's idle interval as measured: the floor waits as long between its own wake-ups.
int cap_from(const chat_figures& door) {
    if (!door.idled) return 1000;  // no quiet interval: the cap changes nothing measured
    // Guards the division below: a door that never woke gets the longest cap.
    if (door.idle_wakeups <= 0) return max_cap_ms;
    // Wake-ups are counted per minute: 240 of them give a cap of 250 ms, while 600000 give 0.1 ms,
    // which the next line raises to 1.
    double ms = 60000.0 / door.idle_wakeups;
    return int(std::lround(std::fmin(std::fmax(ms, 1.0), double(max_cap_ms))));
}

// The rows of the tables, found or added by size and mode in the order first met.
bench_row& row_for(std::vector<bench_row>& rows, int n, const std::string& mode) {
    for (bench_row& r : rows)
        if (r.nodes == n && r.mode == mode) return r;
    rows.push_back(bench_row{n, mode, {}});
    return rows.back();
}

// A floor of `n` processes on `board`'s FLOOR.CHT, or none (a note in `f`).
std::vector<node_pty> floor_for(const fs::path& board, int n, int cap_ms, bool on_socket,
                                chat_figures& f) {
    std::vector<node_pty> floor = start_floor((board / "FLOOR.CHT").string(), n, cap_ms, on_socket);
    if (!wait_for_text(floor, "!", 60000)) {
        f.note = "the floor's processes did not start";
        finish(floor, '\x11');
        floor.clear();
    }
    return floor;
}

struct run_setup {
    const programs* door;
    const programs* versus;  // or none
    int floor_cap_ms;        // 0: from the door's quiet interval
    chat_plan plan;
};

// One run of a size: the console doors idle, then the floor idles beside them, then both
// (and the --versus build's) are typed into by turns.
void run_console(const run_setup& setup, int n, std::vector<bench_row>& rows) {
    compared console, versus;
    fs::path board = temp_board(), floor_board = temp_board(), versus_board;
    std::vector<node_pty> doors, versus_nodes;
    std::fprintf(stderr, "chat_bench: %d door nodes on their consoles (load %s)...\n", n,
                 load().c_str());
    const chat_plan& plan = setup.plan;
    bool up = start_board(*setup.door, board, n, door_mode::local, doors, console.door);
    if (up && plan.idle_seconds > 0) measure_idle(doors, plan.idle_seconds, console.door);
    console.floor_cap_ms = setup.floor_cap_ms ? setup.floor_cap_ms : cap_from(console.door);
    std::fprintf(stderr, "chat_bench: %d floor processes (cap %d ms)...\n", n,
                 console.floor_cap_ms);
    std::vector<node_pty> floor =
        floor_for(floor_board, n, console.floor_cap_ms, false, console.floor);
    if (!floor.empty() && plan.idle_seconds > 0)
        measure_idle(floor, plan.idle_seconds, console.floor);
    bool versus_up = false;
    if (setup.versus) {
        versus_board = temp_board();
        std::fprintf(stderr, "chat_bench: %d door nodes of the other build...\n", n);
        versus_up = start_board(*setup.versus, versus_board, n, door_mode::local, versus_nodes,
                                versus.door);
    }
    std::vector<cluster> typing;
    if (up) typing.push_back({&doors, &console.door});
    if (versus_up) typing.push_back({&versus_nodes, &versus.door});
    if (!floor.empty()) typing.push_back({&floor, &console.floor});
    measure_typing(typing, plan);
    if (up) stop_doors(doors);
    if (versus_up) stop_doors(versus_nodes);
    if (!floor.empty()) finish(floor, '\x11');
    remove_board(board);
    remove_board(floor_board);
    if (setup.versus) remove_board(versus_board);
    versus.floor = console.floor;
    versus.floor_cap_ms = console.floor_cap_ms;
    row_for(rows, n, mode_name(door_mode::local)).runs.push_back(console);
    if (setup.versus) row_for(rows, n, "versus").runs.push_back(versus);
}

// One run of a size with callers on `mode`'s stream, typed into by turns with a floor on the
// same kind of stream.
void run_callers(const run_setup& setup, int n, door_mode mode, std::vector<bench_row>& rows) {
    compared c;
    std::fprintf(stderr, "chat_bench: %d door sessions, callers on %s (load %s)...\n", n,
                 mode_name(mode), load().c_str());
    fs::path board = temp_board(), floor_board = temp_board();
    std::vector<node_pty> doors;
    const chat_plan& plan = setup.plan;
    bool up = start_board(*setup.door, board, n, mode, doors, c.door);
    if (up && plan.idle_seconds > 0) measure_idle(doors, plan.idle_seconds, c.door);
    c.floor_cap_ms = setup.floor_cap_ms ? setup.floor_cap_ms : cap_from(c.door);
    std::vector<node_pty> floor =
        floor_for(floor_board, n, c.floor_cap_ms, on_socket(mode), c.floor);
    if (!floor.empty() && plan.idle_seconds > 0) measure_idle(floor, plan.idle_seconds, c.floor);
    std::vector<cluster> typing;
    if (up) typing.push_back({&doors, &c.door});
    if (!floor.empty()) typing.push_back({&floor, &c.floor});
    measure_typing(typing, plan);
    if (up) stop_doors(doors);
    if (!floor.empty()) finish(floor, '\x11');
    remove_board(board);
    remove_board(floor_board);
    row_for(rows, n, mode_name(mode)).runs.push_back(c);
}

std::vector<door_mode> caller_modes(std::string_view list) {
    std::vector<door_mode> out;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        bool known = false;
        for (door_mode m : {door_mode::caller_stdio, door_mode::caller_tcp,
                            door_mode::caller_telnet, door_mode::caller_utf8})
            if (name == mode_name(m)) {
                out.push_back(m);
                known = true;
            }
        if (!known) usage();
        list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    chat_plan plan;
    std::vector<int> counts = {2, 16, 64, 255}, caller_counts = {16};
    std::vector<door_mode> modes = {door_mode::caller_stdio, door_mode::caller_tcp,
                                    door_mode::caller_telnet, door_mode::caller_utf8};
    int display_kib = 200, display_runs = 5;
    int floor_cap = 0;
    std::optional<fs::path> build, versus_build;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) usage();
        std::string_view v = argv[++i];
        if (a == "--nodes")
            counts = sizes(v);
        else if (a == "--caller-nodes")
            caller_counts = sizes(v);
        else if (a == "--callers")
            modes = caller_modes(v);
        else if (a == "--runs")
            plan.runs = int(number(v, 1, 100));
        else if (a == "--idle-seconds")
            plan.idle_seconds = double(number(v, 0, 3600));
        else if (a == "--keys")
            plan.keys = int(number(v, 1, 100000));
        else if (a == "--pastes")
            plan.pastes = int(number(v, 0, 1000));
        else if (a == "--long-pastes")
            plan.long_pastes = int(number(v, 0, 1000));
        else if (a == "--long-paste-keys")
            plan.long_paste_keys = int(number(v, 1, 4000));
        else if (a == "--display-kib")
            display_kib = int(number(v, 0, 100000));
        else if (a == "--display-runs")
            display_runs = int(number(v, 1, 100));
        else if (a == "--floor-cap-ms")
            floor_cap = int(number(v, 1, max_cap_ms));
        else if (a == "--build")
            build = fs::path(v);
        else if (a == "--versus")
            versus_build = fs::absolute(fs::path(v));
        else
            usage();
    }
    if (!build) {
        if (const char* env = std::getenv("BUILD_DIR"))
            build = env;
        else
            build = fs::read_symlink("/proc/self/exe").parent_path();
    }
    signal(SIGPIPE, SIG_IGN);
    build = fs::absolute(*build);  // the doors start in their board directory
    programs p{(*build / "quorvil").string(), (*build / "pcbboard").string()};
    if (access(p.door.c_str(), X_OK) != 0 || access(p.tool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "chat_bench: quorvil and pcbboard are not both in %s\n",
                     build->c_str());
        return 1;
    }

    std::optional<programs> versus;
    if (versus_build) {
        versus = programs{(*versus_build / "quorvil").string(), p.tool};
        if (access(versus->door.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "chat_bench: no quorvil in %s\n", versus_build->c_str());
            return 1;
        }
    }

    std::ifstream inst("/proc/sys/fs/inotify/max_user_instances");
    long instances = -1;
    inst >> instances;
    std::printf("chat_bench: %ld processors, inotify instances per user %ld, load %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), instances, load().c_str());
    std::fflush(stdout);

    const run_setup setup{&p, versus ? &*versus : nullptr, floor_cap, plan};
    std::vector<bench_row> rows;
    // Run by run over all sizes, so that a slow stretch of the machine falls on one run of
    // each rather than on every run of one.
    for (int run = 1; run <= plan.runs; ++run) {
        std::fprintf(stderr, "chat_bench: run %d of %d\n", run, plan.runs);
        for (int n : counts) {
            run_console(setup, n, rows);
            if (std::find(caller_counts.begin(), caller_counts.end(), n) != caller_counts.end())
                for (door_mode m : modes)
                    run_callers(setup, n, m, rows);
        }
        for (int n : caller_counts)
            if (std::find(counts.begin(), counts.end(), n) == counts.end())
                for (door_mode m : modes)
                    run_callers(setup, n, m, rows);
    }
    display_figures display;
    if (display_kib > 0) {
        std::fprintf(stderr, "chat_bench: a %d KiB display file...\n", display_kib);
        fs::path board = temp_board();
        display = measure_display(p, board, display_kib, display_runs);
        std::error_code ec;
        fs::remove_all(board, ec);
    }
    print_tables(rows, plan, display, display_kib);
    std::printf("\nload at the end: %s\n", load().c_str());
    return 0;
}
