// The door runs as a board runs it: the current directory is the shared board directory
// (every node opens the same QUORVIL.CHT there), the arguments are the configuration file and
// the node's directory, and no variable of the sysop's own shell leaks in.
#include "chatbench/door_nodes.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace chatbench {

namespace fs = std::filesystem;

namespace {

constexpr int start_timeout_ms = 120000;

int run_quietly(const std::vector<std::string>& argv) {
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

// The board tool's sample board has five users; callers take users 2 to 5 in turn.
constexpr int sample_users = 5;

// Waits until every node has appended its entry record (code 1) to the chat file: the
// terminal may never show a "<chatting>" line that scrolled away between two frames.
bool wait_entered(const fs::path& chat_file, std::vector<node_pty>& nodes) {
    auto t0 = steady::now();
    std::vector<bool> entered(nodes.size() + 1);
    size_t seen = 0, pos = 0;
    while (ms_since(t0) < start_timeout_ms) {
        std::ifstream in(chat_file, std::ios::binary);
        in.seekg(std::streamoff(pos));
        char rec[2];
        while (in.read(rec, 2)) {
            pos += 2;
            size_t node = uint8_t(rec[1]);
            if (rec[0] == 1 && node >= 1 && node <= nodes.size() && !entered[node]) {
                entered[node] = true;
                ++seen;
            }
        }
        if (seen == nodes.size()) return true;
        for (const node_pty& n : nodes)
            if (!n.open) return false;
        pump(nodes, 50, nullptr);
    }
    return false;
}

}  // namespace

bool make_board(const programs& p, const fs::path& board, int count) {
    if (run_quietly({p.tool, "make", board.string(), "--nodes", std::to_string(count)}) == 0)
        return true;
    std::fprintf(stderr, "chat_bench: pcbboard make %s failed\n", board.c_str());
    return false;
}

bool place_callers(const programs& p, const fs::path& board, int count) {
    for (int k = 1; k <= count; ++k) {
        std::string user = std::to_string(2 + (k - 1) % (sample_users - 1));
        if (run_quietly({p.tool, "caller", board.string(), "--node", std::to_string(k), "--user",
                         user}) != 0) {
            std::fprintf(stderr, "chat_bench: pcbboard caller for node %d failed\n", k);
            return false;
        }
    }
    return true;
}

const char* mode_name(door_mode m) {
    switch (m) {
        case door_mode::local:
            return "console";
        case door_mode::caller_stdio:
            return "stdio";
        case door_mode::caller_tcp:
            return "tcp";
        case door_mode::caller_telnet:
            return "telnet";
        case door_mode::caller_utf8:
            return "utf-8";
    }
    return "?";
}

node_pty spawn_door(const programs& p, const fs::path& board, int node, door_mode mode) {
    std::string cnf = (board / "quorvil.cnf").string();
    std::string sys = (board / ("node" + std::to_string(node))).string();
    auto run = [&](const char* stream) {
        keep_node_processor(node);
        if (chdir(board.c_str()) != 0) _exit(126);
        for (const char* v : {"ZULCONSOLE", "ZULFOSSIL1", "ZULCHARSET", "CAPFILE", "NOCD", "TMUX"})
            unsetenv(v);
        setenv("TERM", "xterm", 1);
        // The typing pace holds back a caller who types faster than any person: the bench
        // pastes more than its allowance holds, and measures the relay, not the pace.
        setenv("ZULCHATBURST", "64M", 1);
        unsetenv("ZULCHATPACE");
        if (stream) setenv("ZULFOSSIL1", stream, 1);
        if (mode == door_mode::caller_utf8) setenv("ZULCHARSET", "UTF-8", 1);
        if (mode == door_mode::local)
            execl(p.door.c_str(), p.door.c_str(), cnf.c_str(), sys.c_str(), "LOCAL",
                  (char*)nullptr);
        else
            execl(p.door.c_str(), p.door.c_str(), cnf.c_str(), sys.c_str(), (char*)nullptr);
    };
    if (on_socket(mode)) {
        const bool telnet = mode != door_mode::caller_tcp;
        const std::string log = (board / ("DOOR" + std::to_string(node) + ".ERR")).string();
        return spawn_on_socket(telnet, log, [&](int fd) {
            const std::string stream = (telnet ? "telnet:fd:" : "fd:") + std::to_string(fd);
            run(stream.c_str());
        });
    }
    // A host hands a door its caller as a stream that passes bytes through; in LOCAL mode the
    // door sets its terminal up itself.
    return spawn_on_pty(mode == door_mode::caller_stdio, [&] { run(nullptr); });
}

bool start_doors(const programs& p, const fs::path& board, int count, door_mode mode,
                 std::vector<node_pty>& nodes) {
    for (int k = 1; k <= count; ++k)
        nodes.push_back(spawn_door(p, board, k, mode));
    if (wait_entered(board / "QUORVIL.CHT", nodes)) {
        wait_quiet(nodes, 500, 30000);  // the entry announcements settle
        return true;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].text.find("<chatting>") == std::string::npos) {
            const std::string& t = nodes[i].text;
            std::fprintf(stderr, "chat_bench: node %zu did not reach the chat; it showed: %s\n",
                         i + 1, t.substr(t.size() > 300 ? t.size() - 300 : 0).c_str());
            break;
        }
    finish(nodes, '\x11');
    return false;
}

void stop_doors(std::vector<node_pty>& nodes) {
    finish(nodes, '\x11');
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].exit_code != 0)
            std::fprintf(stderr, "chat_bench: door on node %zu ended with %d\n", i + 1,
                         nodes[i].exit_code);
}

}  // namespace chatbench
