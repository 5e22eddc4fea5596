// The chat bench: for each board size, real door nodes and a floor of bare relay processes
// in the same run, each node on its own pseudo-terminal. Keys typed into node 1 are timed
// until the other nodes' terminals show them, paced and pasted; the bytes and processor time
// a relayed key costs are counted; idle nodes' wake-ups and processor time are read over a
// quiet interval; and a large display file is shown by the door against cat. Prints tables;
// asserts nothing.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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

constexpr int max_nodes = 255;
constexpr int max_cap_ms = 60000;

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: chat_bench [--nodes N,N...] [--caller-nodes N,N...|none] [--idle-seconds S]\n"
        "                  [--keys K] [--pastes P] [--display-kib KIB] [--display-runs R]\n"
        "                  [--floor-cap-ms MS] [--build DIR] [--versus DIR]\n"
        "  --nodes         board sizes, 2 to %d (default 2,16,64,255)\n"
        "  --caller-nodes  sizes also run as door sessions with the caller on standard input\n"
        "                  and output (default 16; none for no such run)\n"
        "  --idle-seconds  the quiet interval (default 60, a whole minute; 0 skips it)\n"
        "  --keys          paced keys (default 1000)    --pastes  200-key pastes (default 20)\n"
        "  --display-kib   display file size (default 200; 0 skips it), --display-runs (5)\n"
        "  --floor-cap-ms  the floor's idle cap (default: the door's measured idle interval)\n"
        "  --build         where quorvil and pcbboard are (default $BUILD_DIR, else beside\n"
        "                  this program)\n"
        "  --versus        another build's quorvil, typed into by turns with the door and the\n"
        "                  floor in the same run: two builds compared on the same footing\n",
        max_nodes);
    std::exit(2);
}

long number(std::string_view t, long lo, long hi) {
    long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi) usage();
    return v;
}

std::vector<int> sizes(std::string_view list) {
    std::vector<int> out;
    if (list == "none") return out;
    while (!list.empty()) {
        size_t comma = list.find(',');
        out.push_back(int(number(list.substr(0, comma), 2, max_nodes)));
        list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    }
    return out;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A fresh board directory.
fs::path temp_board() {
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
    if (!make_board(p, board, n) ||
        (mode == door_mode::caller_stdio && !place_callers(p, board, n)))
        f.note = "the board tool failed";
    else if (!start_doors(p, board, n, mode, nodes))
        f.note = "the door did not reach the chat";
    return f.note.empty();
}

void remove_board(const fs::path& board) {
    std::error_code ec;
    fs::remove_all(board, ec);
}

// The door's idle interval as measured: the floor waits as long between its own wake-ups.
int cap_from(const chat_figures& door) {
    if (!door.idled) return 1000;  // no quiet interval: the cap changes nothing measured
    if (door.idle_wakeups <= 0) return max_cap_ms;
    double ms = 60000.0 / door.idle_wakeups;
    return int(std::lround(std::fmin(std::fmax(ms, 1.0), double(max_cap_ms))));
}

// One board size: the console doors idle, then the floor idles beside them, then both are
// typed into by turns; then the caller sessions, idle and typed into by turns with the floor.
size_row run_size(const programs& p, const programs* versus, int n, bool caller_run,
                  std::optional<int> floor_cap, const chat_plan& plan) {
    size_row r;
    r.nodes = n;
    fs::path console_board = temp_board(), floor_board = temp_board();
    std::vector<node_pty> console;
    std::fprintf(stderr, "chat_bench: %d door nodes on their consoles (load %s)...\n", n,
                 load().c_str());
    bool console_up = start_board(p, console_board, n, door_mode::local, console, r.console);
    if (console_up && plan.idle_seconds > 0) measure_idle(console, plan.idle_seconds, r.console);
    r.floor_cap_ms = floor_cap ? *floor_cap : cap_from(r.console);
    std::fprintf(stderr, "chat_bench: %d floor processes (cap %d ms)...\n", n, r.floor_cap_ms);
    std::vector<node_pty> floor =
        start_floor((floor_board / "FLOOR.CHT").string(), n, r.floor_cap_ms);
    bool floor_up = wait_for_text(floor, "!", 60000);
    if (!floor_up) r.floor.note = "the floor's processes did not start";
    if (floor_up && plan.idle_seconds > 0) measure_idle(floor, plan.idle_seconds, r.floor);
    fs::path versus_board;
    std::vector<node_pty> versus_nodes;
    bool versus_up = false;
    if (versus) {
        versus_board = temp_board();
        std::fprintf(stderr, "chat_bench: %d door nodes of the other build...\n", n);
        versus_up = start_board(*versus, versus_board, n, door_mode::local, versus_nodes, r.versus);
    }
    std::vector<cluster> typing;
    if (console_up) typing.push_back({&console, &r.console});
    if (versus_up) typing.push_back({&versus_nodes, &r.versus});
    if (floor_up) typing.push_back({&floor, &r.floor});
    measure_typing(typing, plan);
    if (console_up) stop_doors(console);
    if (versus_up) stop_doors(versus_nodes);
    remove_board(console_board);
    if (versus) remove_board(versus_board);

    if (caller_run) {
        std::fprintf(stderr, "chat_bench: %d door sessions with callers on stdio...\n", n);
        fs::path caller_board = temp_board();
        std::vector<node_pty> callers;
        if (start_board(p, caller_board, n, door_mode::caller_stdio, callers, r.caller)) {
            if (plan.idle_seconds > 0) measure_idle(callers, plan.idle_seconds, r.caller);
            typing = {{&callers, &r.caller}};
            if (floor_up) typing.push_back({&floor, &r.caller_floor});
            measure_typing(typing, plan);
            stop_doors(callers);
        }
        remove_board(caller_board);
    }
    finish(floor, '\x11');
    remove_board(floor_board);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    chat_plan plan;
    std::vector<int> counts = {2, 16, 64, 255}, caller_counts = {16};
    int display_kib = 200, display_runs = 5;
    std::optional<int> floor_cap;
    std::optional<fs::path> build, versus_build;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) usage();
        std::string_view v = argv[++i];
        if (a == "--nodes")
            counts = sizes(v);
        else if (a == "--caller-nodes")
            caller_counts = sizes(v);
        else if (a == "--idle-seconds")
            plan.idle_seconds = double(number(v, 0, 3600));
        else if (a == "--keys")
            plan.keys = int(number(v, 1, 100000));
        else if (a == "--pastes")
            plan.pastes = int(number(v, 0, 1000));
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

    std::vector<size_row> rows;
    for (int n : counts) {
        bool caller_run = false;
        for (int c : caller_counts)
            caller_run = caller_run || c == n;
        rows.push_back(run_size(p, versus ? &*versus : nullptr, n, caller_run, floor_cap, plan));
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
