// pcbboard door: one whole door session from a host's command line. The drop file is read
// and the board checked, PCBoard's files for the caller are written, the door runs in the
// board with the caller's stream, and the node is marked free when it ends. The door's
// exit code is the command's. Nothing goes to standard output: it may be the caller's line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pcbboard/board_files.h"
#include "pcbboard/cli.h"
#include "pcbboard/commands.h"
#include "pcbboard/door_files.h"
#include "pcbboard/drop_files.h"
#include "pcbboard/session_node.h"

namespace pcbboard {

namespace {

// No host writes a drop file anywhere near this long.
constexpr std::streamsize drop_file_max = 1 << 20;

[[noreturn]] void drop_file_error(const std::string& why) {
    throw tool_error(exit_drop_file, why);
}

// A drop file is a regular file the host wrote: opened without waiting (a FIFO or a
// device would hold the bridge in open or read), refused unless regular, read whole.
std::string read_drop_bytes(const fs::path& p) {
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        drop_file_error("cannot read drop file " + p.string() + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        drop_file_error("drop file " + p.string() + " is not a regular file");
    }
    if (st.st_size > drop_file_max) {
        close(fd);
        drop_file_error("drop file " + p.string() + " is longer than any drop file (1 MiB)");
    }
    std::string bytes(size_t(drop_file_max) + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            drop_file_error("cannot read drop file " + p.string() + ": " + std::strerror(e));
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    bytes.resize(got);
    if (std::streamsize(bytes.size()) > drop_file_max)
        drop_file_error("drop file " + p.string() + " is longer than any drop file (1 MiB)");
    return bytes;
}

// The caller's socket as the drop file names it: an open socket, and not one of the
// standard descriptors unless the host gave that socket as standard input and output.
void check_caller_socket(const std::string& drop_path, int fd) {
    const std::string what = drop_path + ": line 2: descriptor " + std::to_string(fd);
    struct stat st;
    if (fcntl(fd, F_GETFD) == -1 || fstat(fd, &st) != 0)
        drop_file_error(what + " is not open in this process");
    if (!S_ISSOCK(st.st_mode)) drop_file_error(what + " is not a socket");
    if (fd > 2) return;
    struct stat in, out;
    const bool host_stream = fstat(0, &in) == 0 && fstat(1, &out) == 0 && in.st_dev == st.st_dev &&
                             in.st_ino == st.st_ino && out.st_dev == st.st_dev &&
                             out.st_ino == st.st_ino;
    if (!host_stream)
        drop_file_error(what +
                        " is a standard descriptor, and not the caller's stream on "
                        "standard input and output");
}

bool executable(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The door program: next to this one, else on PATH.
fs::path find_door() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && executable(self.parent_path() / "quorvil")) return self.parent_path() / "quorvil";
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / "quorvil";
        if (executable(candidate)) return candidate;
    }
    fail("cannot find the door program quorvil next to pcbboard or on PATH");
}

volatile sig_atomic_t door_pid = 0;

// A hang-up or an end asked of the session goes to the door, which closes down itself;
// this program stays to mark the node free after it.
void pass_on(int sig) {
    if (door_pid > 0) kill(pid_t(door_pid), sig);
}

// The door's stream for the FOSSIL port, ZULFOSSILn's value: a DOOR32.SYS socket is
// telnet, as the host negotiated it, unless the host says it hands over a plain one (a
// caller it took over ssh, rlogin or raw TCP); a host that listens for the door gets a
// plain connection, since it relays to the caller itself.
std::string stream_of(const drop_caller& c, const std::string& connect, bool plain_socket) {
    if (!connect.empty()) return "tcp:" + connect;
    if (c.link == caller_link::socket)
        return (plain_socket ? "fd:" : "telnet:fd:") + std::to_string(c.socket_fd);
    return "stdio";
}

// HOST:PORT for --connect: a host name or address without blanks or control characters,
// and a port from 1 to 65535.
void check_connect(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        usage_error("--connect must be HOST:PORT, not \"" + text + "\"");
    for (char ch : text.substr(0, colon))
        if (uint8_t(ch) <= 32 || uint8_t(ch) == 127)
            usage_error("--connect: the host name holds a blank or a control character");
    number_arg(std::string_view(text).substr(colon + 1), "the port of --connect", 1, 65535);
}

const int passed_on[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// Holds the signals a session passes on to its door, from the session's first step: a
// hang-up before the door runs then reaches the door (which closes down and lets the node
// go) rather than ending this program halfway through writing the node's files.
sigset_t hold_session_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : passed_on)
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    return held;
}

int run_door(const fs::path& door, const door_plan& plan, const drop_caller& c,
             const std::string& stream, const std::string& charset, int hold_handle) {
    std::vector<std::string> argv = {door.string(), (plan.board / "quorvil.cnf").string(),
                                     plan.node_dir.string()};
    const bool local = stream.empty();  // no caller: the sysop at the console
    if (local) argv.push_back("LOCAL");
    std::string port_var = "ZULFOSSIL" + std::to_string(plan.fossil_port);

    // The signals passed on are held (since the session began, hold_session_signals) until
    // the door's pid is known here, and in the door (the mask survives exec) until its own
    // handlers are in place: one that comes while the door starts then reaches those
    // handlers, instead of being lost here or killing the door before it could close down.
    const sigset_t held = hold_session_signals();
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : passed_on)
        sigaction(sig, &sa, nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        sigprocmask(SIG_UNBLOCK, &held, nullptr);
        fail(std::string("cannot start the door: ") + std::strerror(errno));
    }
    if (pid == 0) {
        if (chdir(plan.board.c_str()) != 0) {
            std::fprintf(stderr, "pcbboard: cannot enter %s: %s\n", plan.board.c_str(),
                         std::strerror(errno));
            _exit(127);
        }
        if (!local) setenv(port_var.c_str(), stream.c_str(), 1);
        if (!charset.empty()) setenv("ZULCHARSET", charset.c_str(), 1);
        // The node's hold goes on with the door, so that the node stays held while the
        // door runs even if this program is killed.
        if (hold_handle >= 0) {
            int flags = fcntl(hold_handle, F_GETFD);
            if (flags != -1) fcntl(hold_handle, F_SETFD, flags & ~FD_CLOEXEC);
            setenv("ZULNODEHOLD", std::to_string(hold_handle).c_str(), 1);
        } else {
            unsetenv("ZULNODEHOLD");
        }
        if (c.link == caller_link::socket) {
            int flags = fcntl(c.socket_fd, F_GETFD);
            if (flags != -1) fcntl(c.socket_fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "pcbboard: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    door_pid = pid;
    sigprocmask(SIG_UNBLOCK, &held, nullptr);  // what came meanwhile goes on to the door now
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    door_pid = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return exit_failure;
}

// One session on a node: the node taken and held first, so that nothing is written
// for a node that a live session has; then PCBoard's files, the logon entry, the door,
// and the node given back however the door ends.
int run_session(const fs::path& root, const drop_caller& c, const std::string& node_arg,
                const std::string& stream, const std::string& charset, const char* program) {
    fs::path door = find_door();
    int node = 0;
    if (node_arg == "auto" || (node_arg.empty() && c.node == 0))
        node = lowest_free_node(root);
    else if (!node_arg.empty())
        node = int(number_arg(node_arg, "--node", 1, max_nodes));
    else
        node = c.node;
    held_node held = hold_session_node(root, node, c.name, program);
    int code = exit_failure;
    try {
        std::tm now = local_now();
        door_plan plan = plan_door(root, c, node, now);
        if (!plan.not_matched.empty())
            std::fprintf(stderr, "pcbboard: %s\n", plan.not_matched.c_str());
        write_door_files(plan);
        write_logon_entry(plan.files, plan.node, c.name, std::string(plan.user.city.trimmed()),
                          now);
        try {
            code = run_door(door, plan, c, stream, charset, held.handle);
        } catch (const tool_error&) {
            free_node(plan);
            throw;
        }
        free_node(plan);
    } catch (const tool_error&) {
        release_session_node(held);
        throw;
    }
    release_session_node(held);
    return code;
}

fs::path board_root(const fs::path& board) {
    fs::path root = fs::absolute(board).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    return root;
}

}  // namespace

int cmd_door(const std::vector<std::string>& args) {
    hold_session_signals();
    command_line cl =
        parse_args(args, {"--dropfile", "--node", "--charset", "--connect", "--socket"});
    fs::path board = one_positional(cl, "board directory");
    auto drop_path = flag(cl, "--dropfile");
    if (!drop_path) usage_error("--dropfile is required");
    std::string node_arg = flag(cl, "--node").value_or("");
    if (!node_arg.empty() && node_arg != "auto") number_arg(node_arg, "--node", 1, max_nodes);
    std::string charset = upper(flag(cl, "--charset").value_or(""));
    if (!charset.empty() && charset != "UTF-8" && charset != "CP437")
        usage_error("--charset must be UTF-8 or CP437");
    std::string connect = flag(cl, "--connect").value_or("");
    if (flag(cl, "--connect")) check_connect(connect);
    const std::string socket_kind = flag(cl, "--socket").value_or("telnet");
    if (socket_kind != "telnet" && socket_kind != "plain")
        usage_error("--socket must be telnet or plain");

    std::string bytes = read_drop_bytes(*drop_path);
    drop_result r = read_drop_file(fs::path(*drop_path).filename().string(), bytes);
    if (!r.caller) drop_file_error(*drop_path + ": " + r.error);
    const drop_caller& c = *r.caller;
    if (c.link == caller_link::socket && connect.empty())
        check_caller_socket(*drop_path, c.socket_fd);

    fs::path root = board_root(board);
    // A socket reaches the door only through its FOSSIL driver; a configuration whose first
    // line begins with I or H chooses its own serial driver, which would leave the caller
    // unheard.
    if (c.link == caller_link::socket || !connect.empty()) {
        std::vector<std::string> cnf = read_lines(root / "quorvil.cnf");
        char first = cnf.empty() || cnf[0].empty() ? 0 : upper(cnf[0])[0];  // as the door reads it
        if (first == 'I' || first == 'H')
            fail((root / "quorvil.cnf").string() +
                 " chooses the serial driver (its first line begins with I or H): a socket "
                 "caller needs the FOSSIL driver");
    }
    // A connection back to the host is the caller's line whatever the drop file says.
    drop_caller with_link = c;
    if (!connect.empty()) with_link.link = caller_link::stdio;
    // No caller on a line: the sysop at the console, under the sysop's own name.
    if (with_link.link == caller_link::local) with_link.name = sysop_name(root);
    const std::string stream =
        with_link.link == caller_link::local ? "" : stream_of(c, connect, socket_kind == "plain");
    return run_session(root, with_link, node_arg, stream, charset, "pcbboard door");
}

int cmd_local(const std::vector<std::string>& args) {
    hold_session_signals();
    command_line cl = parse_args(args, {"--node"});
    fs::path root = board_root(one_positional(cl, "board directory"));
    std::string node_arg = flag(cl, "--node").value_or("auto");
    if (node_arg != "auto") number_arg(node_arg, "--node", 1, max_nodes);
    drop_caller c;
    c.kind = drop_kind::door32;
    c.link = caller_link::local;
    c.name = sysop_name(root);
    c.user = 1;
    c.minutes = 120;
    c.graphics = 'Y';
    c.speed = "Local";
    return run_session(root, c, node_arg, "", "", "pcbboard local");
}

}  // namespace pcbboard
