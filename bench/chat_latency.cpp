// The chat latency bench: N real door nodes in LOCAL mode, each on its own pseudo-terminal, in
// one sample board made by the board tool. Keys typed into node 1 are timed until every other
// node's terminal shows them; the idle nodes' processor time is read over a quiet interval; and
// a floor of bare processes relays the same 2-byte append through a file with the same wake-up
// (inotify and a poll capped at a few milliseconds). Prints a table; asserts nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace {

constexpr int max_nodes = 255;
constexpr int floor_wait_cap_ms = 5;  // the door's idle wait: a few milliseconds at most
constexpr int key_timeout_ms = 3000;
constexpr int start_timeout_ms = 60000;
constexpr const char* key_alphabet = "abcdefghijklmnopqrstuvwxyz";

// One process on the master side of its pseudo-terminal.
struct node_pty {
    int master = -1;
    pid_t pid = -1;
    bool open = true;    // false once the terminal reported the end (the process left)
    int esc_state = 0;   // escape-sequence filter state, across reads
    std::string text;    // printable text received so far (the last part of it)
    int exit_code = -1;  // once reaped
};

double ms_since(steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// ---- the terminal side ----

// Opens a pseudo-terminal of 80 x 25 and returns the master (non-blocking) and the slave's name.
int open_pty(std::string& slave_name) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        std::perror("chat_latency: posix_openpt");
        std::exit(1);
    }
    slave_name = ptsname(m);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(m, TIOCSWINSZ, &ws);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

// In the child: a new session with the slave as controlling terminal and standard streams.
void attach_slave(const std::string& slave_name, bool raw) {
    setsid();
    int s = open(slave_name.c_str(), O_RDWR);
    if (s < 0) _exit(126);
    ioctl(s, TIOCSCTTY, 0);
    if (raw) {
        struct termios t {};
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    dup2(s, 0);
    dup2(s, 1);
    dup2(s, 2);
    if (s > 2) close(s);
}

// Drops escape sequences (CSI, OSC and the like, charset selections) from terminal output and
// returns the printable characters; the state carries over between reads.
std::string printable(node_pty& n, const char* p, size_t len) {
    enum { ground, esc, esc_inter, csi, str, str_esc };
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = uint8_t(p[i]);
        switch (n.esc_state) {
            case ground:
                if (c == 0x1b)
                    n.esc_state = esc;
                else if (c >= 0x20 && c != 0x7f)
                    out += char(c);
                break;
            case esc:
                if (c == '[')
                    n.esc_state = csi;
                else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_')
                    n.esc_state = str;
                else if (c >= 0x20 && c <= 0x2f)
                    n.esc_state = esc_inter;
                else
                    n.esc_state = ground;
                break;
            case esc_inter:
                if (c < 0x20 || c > 0x2f) n.esc_state = ground;
                break;
            case csi:
                if (c == 0x1b)
                    n.esc_state = esc;
                else if (c >= 0x40 && c <= 0x7e)
                    n.esc_state = ground;
                break;
            case str:
                if (c == 0x07)
                    n.esc_state = ground;
                else if (c == 0x1b)
                    n.esc_state = str_esc;
                break;
            default:  // str_esc: the ESC \ that ends a string
                n.esc_state = ground;
                break;
        }
    }
    return out;
}

// Reads what each node's terminal has for up to `timeout_ms` (0: only what is there) and hands
// the new printable text of each node to `seen`. Returns false when no terminal is open.
bool pump(std::vector<node_pty>& nodes, int timeout_ms,
          const std::function<void(size_t, const std::string&)>& seen) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].open) {
            fds.push_back(pollfd{nodes[i].master, POLLIN, 0});
            which.push_back(i);
        }
    if (fds.empty()) return false;
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return true;
    for (size_t k = 0; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        node_pty& n = nodes[which[k]];
        char buf[8192];
        for (;;) {
            ssize_t got = read(n.master, buf, sizeof buf);
            if (got > 0) {
                std::string t = printable(n, buf, size_t(got));
                if (n.text.size() > 65536) n.text.erase(0, n.text.size() - 4096);
                n.text += t;
                if (!t.empty() && seen) seen(which[k], t);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 || (got < 0 && errno != EAGAIN)) n.open = false;  // EIO: slave closed
            break;
        }
    }
    return true;
}

// Pumps until every node has shown `marker`; false at the deadline or when a node left.
bool wait_for_text(std::vector<node_pty>& nodes, std::string_view marker, int timeout_ms) {
    std::vector<bool> found(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        found[i] = nodes[i].text.find(marker) != std::string::npos;
    auto t0 = steady::now();
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (found[i]) continue;
            if (!nodes[i].open) return false;
            all = false;
        }
        if (all) return true;
        if (ms_since(t0) > timeout_ms) return false;
        pump(nodes, 50, [&](size_t k, const std::string& t) {
            // The marker may straddle two reads: look from before the new text's start.
            const std::string& all_text = nodes[k].text;
            size_t from = all_text.size() - t.size();
            from = from > marker.size() ? from - marker.size() : 0;
            if (all_text.find(marker, from) != std::string::npos) found[k] = true;
        });
    }
}

// Pumps until no node has written anything for `gap_ms`, or until `timeout_ms`.
void wait_quiet(std::vector<node_pty>& nodes, int gap_ms, int timeout_ms) {
    auto t0 = steady::now();
    auto last = steady::now();
    while (ms_since(t0) < timeout_ms && ms_since(last) < gap_ms)
        pump(nodes, 10, [&](size_t, const std::string&) { last = steady::now(); });
}

// ---- figures ----

struct key_figures {
    std::vector<double> all_ms;   // per key: until the last of the other nodes showed it
    std::vector<double> each_ms;  // per key and node: until that node showed it
    int lost = 0;                 // keys that some node had not shown within the time-out
};

// Types `keys` keys into node 0 one after another, each once every other node has shown the
// one before, and times each until the other nodes' terminals show it.
key_figures measure_keys(std::vector<node_pty>& nodes, int keys) {
    key_figures f;
    for (int i = 0; i < keys; ++i) {
        char c = key_alphabet[i % 26];
        std::vector<double> at(nodes.size(), -1);
        size_t waiting = nodes.size() - 1;
        auto t0 = steady::now();
        if (write(nodes[0].master, &c, 1) != 1) break;
        while (waiting > 0 && ms_since(t0) < key_timeout_ms) {
            bool any = pump(nodes, 20, [&](size_t k, const std::string& t) {
                if (k == 0 || at[k] >= 0 || t.find(c) == std::string::npos) return;
                at[k] = ms_since(t0);
                --waiting;
            });
            if (!any) break;
        }
        if (waiting > 0) {
            ++f.lost;
            for (size_t k = 1; k < nodes.size() && f.lost <= 3; ++k)
                if (at[k] < 0) {
                    const std::string& t = nodes[k].text;
                    std::fprintf(stderr,
                                 "chat_latency: key %d '%c' not shown on node %zu within %d ms; "
                                 "it last showed: %s\n",
                                 i + 1, c, k + 1, key_timeout_ms,
                                 t.substr(t.size() > 60 ? t.size() - 60 : 0).c_str());
                    break;
                }
            wait_quiet(nodes, 200, 2000);  // let a late key land before the next is typed
            continue;
        }
        f.all_ms.push_back(*std::max_element(at.begin() + 1, at.end()));
        f.each_ms.insert(f.each_ms.end(), at.begin() + 1, at.end());
    }
    return f;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::ceil(p * double(v.size())));
    return v[i == 0 ? 0 : std::min(i, v.size()) - 1];
}

// Processor time of a process so far, in milliseconds (scheduler nanoseconds where the kernel
// keeps them, else user and system clock ticks).
double cpu_ms(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream sched(dir + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns) return double(ns) / 1e6;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return NAN;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Average processor use of the nodes over a quiet interval, in percent of one processor.
double idle_cpu_percent(std::vector<node_pty>& nodes, double seconds) {
    std::vector<double> before;
    for (const node_pty& n : nodes)
        before.push_back(cpu_ms(n.pid));
    auto t0 = steady::now();
    while (ms_since(t0) < seconds * 1000)
        pump(nodes, 50, nullptr);
    double elapsed = ms_since(t0);
    double used = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        used += cpu_ms(nodes[i].pid) - before[i];
    return 100.0 * used / elapsed / double(nodes.size());
}

// Asks every node to leave with `quit`, then ends the stragglers; reaps all of them.
void finish(std::vector<node_pty>& nodes, char quit) {
    for (node_pty& n : nodes)
        if (n.open && write(n.master, &quit, 1) != 1) n.open = false;
    auto reap = [&](int wait_ms) {
        auto t0 = steady::now();
        for (;;) {
            bool alive = false;
            for (node_pty& n : nodes) {
                if (n.exit_code >= 0 || n.pid < 0) continue;
                int st = 0;
                if (waitpid(n.pid, &st, WNOHANG) == n.pid)
                    n.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                else
                    alive = true;
            }
            if (!alive || ms_since(t0) > wait_ms) return !alive;
            if (!pump(nodes, 20, nullptr)) usleep(20000);
        }
    };
    if (!reap(15000)) {
        for (node_pty& n : nodes)
            if (n.exit_code < 0 && n.pid > 0) kill(n.pid, SIGTERM);  // a hang-up for the door
        if (!reap(5000))
            for (node_pty& n : nodes)
                if (n.exit_code < 0 && n.pid > 0) kill(n.pid, SIGKILL);
        reap(5000);
    }
    for (node_pty& n : nodes)
        if (n.master >= 0) close(n.master);
}

// ---- the door ----

int run_program(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> a;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

node_pty spawn_door(const std::string& door, const fs::path& board, int node) {
    node_pty n;
    std::string slave;
    n.master = open_pty(slave);
    std::string cnf = (board / "quorvil.cnf").string();
    std::string sys = (board / ("node" + std::to_string(node))).string();
    n.pid = fork();
    if (n.pid == 0) {
        attach_slave(slave, false);  // the door sets its terminal up itself
        if (chdir(board.c_str()) != 0) _exit(126);
        unsetenv("ZULCONSOLE");
        setenv("TERM", "xterm", 1);
        execl(door.c_str(), door.c_str(), cnf.c_str(), sys.c_str(), "LOCAL", (char*)nullptr);
        _exit(127);
    }
    return n;
}

struct row {
    int nodes = 0;
    std::string door_note;  // why there are no door figures
    key_figures door, floor;
    double door_idle = NAN, floor_idle = NAN;
};

void run_door(row& r, const std::string& door, const fs::path& board, int keys, double quiet) {
    std::vector<node_pty> nodes;
    for (int k = 1; k <= r.nodes; ++k)
        nodes.push_back(spawn_door(door, board, k));
    if (!wait_for_text(nodes, "<chatting>", start_timeout_ms)) {
        r.door_note = "door did not reach the chat";
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].text.find("<chatting>") == std::string::npos) {
                std::string tail = nodes[i].text.substr(
                    nodes[i].text.size() > 300 ? nodes[i].text.size() - 300 : 0);
                std::fprintf(stderr,
                             "chat_latency: node %zu did not reach the chat; it showed: %s\n",
                             i + 1, tail.c_str());
                break;
            }
        finish(nodes, '\x11');
        return;
    }
    wait_quiet(nodes, 500, 30000);  // the entry announcements settle
    r.door = measure_keys(nodes, keys);
    wait_quiet(nodes, 300, 5000);
    r.door_idle = idle_cpu_percent(nodes, quiet);
    finish(nodes, '\x11');  // Control-Q leaves the chat; LOCAL close-down follows
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].exit_code != 0)
            std::fprintf(stderr, "chat_latency: door on node %zu ended with %d\n", i + 1,
                         nodes[i].exit_code);
}

// ---- the floor ----

// The floor's typing process: each key read from its terminal becomes one 2-byte append.
[[noreturn]] void floor_writer(const std::string& file, uint8_t node) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0 || write(1, "!", 1) != 1) _exit(1);
    char buf[64];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) _exit(0);
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t rec[2] = {uint8_t(buf[i]), node};
            if (write(fd, rec, 2) != 2) _exit(1);
            if (buf[i] == '\x11') _exit(0);
        }
    }
}

// The floor's reading process: from the end of the file on, shows other nodes' codes on its
// terminal, waking on inotify or after the capped poll, as the door's idle wait does.
[[noreturn]] void floor_reader(const std::string& file, uint8_t node) {
    int fd = open(file.c_str(), O_RDONLY);
    int in = inotify_init1(IN_NONBLOCK);
    if (in >= 0) inotify_add_watch(in, file.c_str(), IN_MODIFY);
    off_t pos = lseek(fd, 0, SEEK_END);
    if (fd < 0 || write(1, "!", 1) != 1) _exit(1);
    for (;;) {
        uint8_t rec[2];
        if (pread(fd, rec, 2, pos) == 2) {
            pos += 2;
            if (rec[1] == node) continue;
            if (rec[0] == 0x11) _exit(0);
            if (write(1, rec, 1) != 1) _exit(1);
            continue;
        }
        pollfd p{in, POLLIN, 0};
        poll(&p, in >= 0 ? 1 : 0, floor_wait_cap_ms);
        char ev[4096];
        while (in >= 0 && read(in, ev, sizeof ev) > 0) {
        }
    }
}

void run_floor(row& r, const fs::path& board, int keys, double quiet) {
    std::string file = (board / "FLOOR.CHT").string();
    { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
    std::vector<node_pty> nodes;
    for (int k = 1; k <= r.nodes; ++k) {
        node_pty n;
        std::string slave;
        n.master = open_pty(slave);
        n.pid = fork();
        if (n.pid == 0) {
            attach_slave(slave, true);
            if (k == 1) floor_writer(file, uint8_t(k));
            floor_reader(file, uint8_t(k));
        }
        nodes.push_back(n);
    }
    if (!wait_for_text(nodes, "!", start_timeout_ms)) {
        std::fprintf(stderr, "chat_latency: the floor's processes did not start\n");
        finish(nodes, '\x11');
        return;
    }
    r.floor = measure_keys(nodes, keys);
    r.floor_idle = idle_cpu_percent(nodes, quiet);
    finish(nodes, '\x11');
}

// ---- main ----

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: chat_latency [--keys K] [--quiet SECONDS] [--build DIR] [N ...]\n"
                 "  N: nodes per run, 2 to %d (default: 2 16 64); DIR holds quorvil and pcbboard\n"
                 "  (default: $BUILD_DIR, else the directory of this program)\n",
                 max_nodes);
    std::exit(2);
}

long number(const char* s, long lo, long hi) {
    long v = 0;
    std::string_view t(s);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi) usage();
    return v;
}

std::string figure(double ms) {
    if (std::isnan(ms)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", ms);
    return b;
}

void print_table(const std::vector<row>& rows, int keys) {
    std::printf(
        "\nkey latency in ms over %d keys typed into node 1, until the other nodes show it\n",
        keys);
    std::printf(
        "(all: the last of the other nodes; each: every node's own arrival; floor: bare\n"
        "processes relaying the same append with inotify and a %d ms poll cap)\n\n",
        floor_wait_cap_ms);
    std::printf("%5s | %9s %9s %9s %5s | %9s %9s | %7s %7s | %10s %10s\n", "nodes", "all p50",
                "all p99", "each p50", "lost", "floor p50", "floor p99", "x p50", "x p99",
                "idle cpu %", "floor cpu %");
    std::printf(
        "------+---------------------------------------+---------------------+"
        "-----------------+----------------------\n");
    for (const row& r : rows) {
        double f50 = percentile(r.floor.all_ms, 0.5), f99 = percentile(r.floor.all_ms, 0.99);
        char idle[32], fidle[32];
        std::snprintf(idle, sizeof idle, "%.3f", r.door_idle);
        std::snprintf(fidle, sizeof fidle, "%.3f", r.floor_idle);
        if (!r.door_note.empty()) {
            std::printf("%5d | %-37s | %9s %9s | %7s %7s | %10s %10s\n", r.nodes,
                        r.door_note.c_str(), figure(f50).c_str(), figure(f99).c_str(), "-", "-",
                        "-", std::isnan(r.floor_idle) ? "-" : fidle);
            continue;
        }
        double d50 = percentile(r.door.all_ms, 0.5), d99 = percentile(r.door.all_ms, 0.99);
        char x50[16], x99[16];
        std::snprintf(x50, sizeof x50, "%.1f", d50 / f50);
        std::snprintf(x99, sizeof x99, "%.1f", d99 / f99);
        std::printf("%5d | %9s %9s %9s %5d | %9s %9s | %7s %7s | %10s %10s\n", r.nodes,
                    figure(d50).c_str(), figure(d99).c_str(),
                    figure(percentile(r.door.each_ms, 0.5)).c_str(), r.door.lost,
                    figure(f50).c_str(), figure(f99).c_str(), x50, x99,
                    std::isnan(r.door_idle) ? "-" : idle, std::isnan(r.floor_idle) ? "-" : fidle);
    }
    std::printf(
        "\nidle cpu %%: processor use of one node over the quiet interval, in percent of "
        "one processor\n");
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 200;
    double quiet = 3.0;
    std::optional<fs::path> build;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--keys" && i + 1 < argc)
            keys = int(number(argv[++i], 1, 100000));
        else if (a == "--quiet" && i + 1 < argc)
            quiet = double(number(argv[++i], 1, 600));
        else if (a == "--build" && i + 1 < argc)
            build = argv[++i];
        else if (!a.empty() && a[0] != '-')
            counts.push_back(int(number(argv[i], 2, max_nodes)));
        else
            usage();
    }
    if (counts.empty()) counts = {2, 16, 64};
    if (!build) {
        if (const char* env = std::getenv("BUILD_DIR"))
            build = env;
        else
            build = fs::read_symlink("/proc/self/exe").parent_path();
    }
    signal(SIGPIPE, SIG_IGN);
    std::string door = (*build / "quorvil").string();
    std::string tool = (*build / "pcbboard").string();
    bool have_door = access(door.c_str(), X_OK) == 0;
    bool have_tool = access(tool.c_str(), X_OK) == 0;

    std::ifstream inst("/proc/sys/fs/inotify/max_user_instances");
    long instances = -1;
    inst >> instances;
    std::printf("chat_latency: %ld processors, inotify instances per user %ld%s\n",
                sysconf(_SC_NPROCESSORS_ONLN), instances,
                have_door ? "" : "; quorvil not built: door figures skipped");
    std::fflush(stdout);

    std::vector<row> rows;
    for (int n : counts) {
        row r;
        r.nodes = n;
        char tmpl[] = "/tmp/qlat.XXXXXX";  // short: the door keeps 50 characters of a joined name
        if (!mkdtemp(tmpl)) {
            std::perror("chat_latency: mkdtemp");
            return 1;
        }
        fs::path board = tmpl;
        if (!have_door) {
            r.door_note = "quorvil not built";
        } else if (!have_tool) {
            r.door_note = "pcbboard not built";
        } else if (run_program({tool, "make", board.string(), "--nodes", std::to_string(n)}) != 0) {
            r.door_note = "pcbboard make failed";
        } else {
            std::fprintf(stderr, "chat_latency: %d door nodes...\n", n);
            run_door(r, door, board, keys, quiet);
        }
        std::fprintf(stderr, "chat_latency: %d floor processes...\n", n);
        run_floor(r, board, keys, quiet);
        rows.push_back(r);
        std::error_code ec;
        fs::remove_all(board, ec);
    }
    print_table(rows, keys);
    return 0;
}
