// Terminals the bench reads: escape sequences (and on a telnet stream its commands) are
// filtered out of what each process writes, so waits look for the text a person would see;
// every byte is still counted.
#include "chatbench/pty_nodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace chatbench {

// The clock is steady, so a change of the system time during a run can't bend a measured time or a
// deadline.
double ms_since(steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// The slave can be opened only after grantpt and unlockpt have both succeeded, hence their place
// before the name is handed out. A failure ends the whole bench, so callers need not check the
// result.
int open_pty(std::string& slave_name) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        std::perror("chat_bench: posix_openpt");
        std::exit(1);
    }
    // ptsname may return a static buffer that its next call overwrites; the assignment copies the
    // name at once.
    slave_name = ptsname(m);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(m, TIOCSWINSZ, &ws);
    // pump reads a master until read reports EAGAIN. On a blocking descriptor that last read would
    // hang the bench.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

// setsid comes first because only a session leader without a controlling terminal can acquire one.
// Failure leaves through _exit, so the child doesn't flush stdio buffers it inherited from the
// bench at the fork.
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
    // If the slave itself got a number from 0 to 2, it is one of the standard descriptors now and
    // must stay open.
    if (s > 2) close(s);
}

// Takes the allowed processor at position node % count, counting from 0. With processors 2, 3, 6
// and 7 allowed, node 1 gets 3, node 3 gets 7, node 4 wraps round to 2 and node 5 shares 3 with
// node 1. With one processor allowed, or when the set can't be read, the process stays as it is.
void keep_node_processor(int node) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count < 2) return;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        // `seen` advances only for allowed processors, because the || stops before the increment
        // when CPU_ISSET is false.
        if (!CPU_ISSET(cpu, &allowed) || seen++ != node % count) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// The terminal is opened before the fork, so the child knows the slave's name and the parent
// already holds the master. Should `body` return after all, _exit(127) keeps the child from
// running on in the bench's own code.
node_pty spawn_on_pty(bool raw, const std::function<void()>& body) {
    node_pty n;
    std::string slave;
    n.master = open_pty(slave);
    n.pid = fork();
    if (n.pid == 0) {
        attach_slave(slave, raw);
        body();
        _exit(127);
    }
    return n;
}

namespace {

// The loopback listener every caller connection is made through; made at the first.
int listener(sockaddr_in& at) {
    // Both statics outlive the call: later calls skip the setup and get the same descriptor and
    // address.
    static int fd = -1;
    static sockaddr_in addr{};
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the kernel choose a free one; getsockname below then writes
        // the chosen port into `addr` for connect to use.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("chat_bench: a loopback listener");
            std::exit(1);
        }
    }
    at = addr;
    return fd;
}

// Without TCP_NODELAY the kernel may hold back a small write while earlier data is unacknowledged,
// and that wait would show up in the times of single keys.
void send_at_once(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

node_pty spawn_on_socket(bool telnet, const std::string& log,
                         const std::function<void(int fd)>& body) {
    sockaddr_in at{};
    // One thread can play both ends: the kernel completes the handshake for a listening socket and
    // queues the connection, so connect returns before accept4 is called.
    const int l = listener(at);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("chat_bench: connect");
        std::exit(1);
    }
    const int host = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (host < 0) {
        std::perror("chat_bench: accept");
        std::exit(1);
    }
    send_at_once(caller);
    send_at_once(host);
    node_pty n;
    n.master = caller;
    n.telnet = telnet;
    n.pid = fork();
    if (n.pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        const int err = log.empty() ? null : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The standard descriptors are filled before descriptor 3 is replaced, because `null` or
        // `err` may itself have been given number 3. A log that can't be opened falls back to
        // /dev/null.
        dup2(null, 0);
        dup2(null, 1);
        dup2(err < 0 ? null : err, 2);
        // The socket on descriptor 3 and nothing else of the bench's open past it: the
        // caller's end of another node must not stay open in this one.
        if (host != 3) dup2(host, 3);
        // dup2 clears close-on-exec on its copy, but when `host` was 3 already no copy was made
        // and the flag from accept4 is still set. Clearing it here lets the socket survive an exec
        // in `body` either way.
        fcntl(3, F_SETFD, 0);
        close_range(4, ~0U, 0);
        body(3);
        _exit(127);
    }
    // The parent gives up its copy of the far end; while it held one, the child's exit would not
    // end the connection and pump would not see the node leave.
    close(host);
    // Set only now, so that the connect above could block until the connection stood. pump needs
    // the descriptor non-blocking.
    fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    if (telnet) {
        // DO ECHO, DO SGA, WILL SGA: what a client in character mode answers the door's
        // WILL ECHO, WILL SGA and DO SGA with.
        const uint8_t answers[] = {255, 253, 1, 255, 253, 3, 255, 251, 3};
        if (write(caller, answers, sizeof answers) != ssize_t(sizeof answers))
            std::perror("chat_bench: the telnet answers");
    }
    return n;
}

namespace {

// Takes telnet commands off what a telnet stream sent: option negotiation, subnegotiation,
// the other two-byte commands; a doubled 255 is the byte 255. The state carries over.
size_t strip_telnet(node_pty& n, char* p, size_t len) {
    // `data` is 0, the value a new node_pty starts with. The states are kept as a plain int in the
    // node, so a command cut in two by a read goes on in the next call.
    enum { data, iac, option, sb, sb_iac };
    // The text is compacted in place: `out` never passes `i`, so no byte is overwritten before it
    // is read. The bytes 'a', 255, 251, 1, 'b' leave "ab" and a result of 2.
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = uint8_t(p[i]);
        switch (n.iac_state) {
            case data:
                if (c == 255)
                    n.iac_state = iac;
                else
                    p[out++] = char(c);
                break;
            case iac:
                if (c == 255) {
                    p[out++] = char(c);
                    n.iac_state = data;
                } else {
                    // Commands 251 to 254 (WILL, WONT, DO, DONT) carry one option byte, which the
                    // next state swallows; 250 opens a subnegotiation; any other command is
                    // complete with this byte.
                    n.iac_state = c >= 251 ? option : c == 250 ? sb : data;
                }
                break;
            case option:
                n.iac_state = data;
                break;
            case sb:
                if (c == 255) n.iac_state = sb_iac;
                break;
            default:  // sb_iac: SE ends the subnegotiation, 255 255 is a byte of it
                n.iac_state = c == 255 ? sb : data;
                break;
        }
    }
    return out;
}

// Drops escape sequences (CSI, OSC and the like, charset selections) and control codes;
// returns the printable characters. The state carries over between reads.
std::string printable(node_pty& n, const char* p, size_t len) {
    // `ground` is 0, as in a new node_pty. ESC [ 3 1 m H i comes out as "Hi", even when the read
    // ends in the middle of the sequence.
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
                // An ESC inside an unfinished CSI sequence starts a new one; otherwise a byte from
                // 0x40 to 0x7e is the final one, and parameters before it are dropped.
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

}  // namespace

bool pump(std::vector<node_pty>& nodes, int timeout_ms,
          const std::function<void(size_t, const std::string&)>& seen, size_t first) {
    std::vector<pollfd> fds;
    // Closed nodes are left out of `fds`, so its indexes differ from those of `nodes`; `which`
    // leads back from one to the other.
    std::vector<size_t> which;
    for (size_t i = first; i < nodes.size(); ++i)
        if (nodes[i].open) {
            fds.push_back(pollfd{nodes[i].master, POLLIN, 0});
            which.push_back(i);
        }
    if (fds.empty()) return false;
    // A timeout and an interrupted poll both return true: terminals are still open and the caller
    // may go on. False is kept for having nothing left to read.
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return true;
    for (size_t k = 0; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        node_pty& n = nodes[which[k]];
        char buf[16384];
        for (;;) {
            ssize_t got = read(n.master, buf, sizeof buf);
            if (got > 0) {
                // Counted before any filtering, so escape sequences and telnet commands are part
                // of the byte figures.
                n.bytes += uint64_t(got);
                const size_t len = n.telnet ? strip_telnet(n, buf, size_t(got)) : size_t(got);
                std::string t = printable(n, buf, len);
                // Trimming comes before the append, so the new text is always whole at the end of
                // `n.text`. wait_for_text relies on that when it computes where the new part
                // begins.
                if (n.text.size() > 65536) n.text.erase(0, n.text.size() - 4096);
                n.text += t;
                if (!t.empty() && seen) seen(which[k], t);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // A socket whose far end has closed reads as 0, a terminal as an error. The node is
            // only marked here; its descriptor stays open until finish closes it.
            if (got == 0 || (got < 0 && errno != EAGAIN)) n.open = false;  // EIO: slave closed
            break;
        }
    }
    return true;
}

bool wait_for_text(std::vector<node_pty>& nodes, std::string_view marker, int timeout_ms) {
    std::vector<bool> found(nodes.size());
    // The marker may have arrived during an earlier pump, in which case no new text would ever
    // report it.
    for (size_t i = 0; i < nodes.size(); ++i)
        found[i] = nodes[i].text.find(marker) != std::string::npos;
    auto t0 = steady::now();
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Asked before `open`, so a node that showed the marker and then left still counts as
            // found.
            if (found[i]) continue;
            if (!nodes[i].open) return false;
            all = false;
        }
        if (all) return true;
        // The deadline is looked at between pumps of up to 50 ms, so the wait can overrun it by
        // about that much.
        if (ms_since(t0) > timeout_ms) return false;
        pump(nodes, 50, [&](size_t k, const std::string& t) {
            // The marker may straddle two reads: look from before the new text's start.
            const std::string& all_text = nodes[k].text;
            size_t from = all_text.size() - t.size();
            // With a 5-character marker, 100 characters of text and 3 of them new, the search
            // starts at 97 - 5 = 92.
            from = from > marker.size() ? from - marker.size() : 0;
            if (all_text.find(marker, from) != std::string::npos) found[k] = true;
        });
    }
}

// Quiet is judged by the raw byte counts, so output made of nothing but escape sequences still
// restarts the gap. The gap first runs from the call itself, and the wait ends early once no
// terminal is open.
void wait_quiet(std::vector<node_pty>& nodes, int gap_ms, int timeout_ms) {
    auto t0 = steady::now();
    auto last = steady::now();
    uint64_t before = 0;
    for (const node_pty& n : nodes)
        before += n.bytes;
    while (ms_since(t0) < timeout_ms && ms_since(last) < gap_ms) {
        if (!pump(nodes, 10, nullptr)) return;
        uint64_t now = 0;
        for (const node_pty& n : nodes)
            now += n.bytes;
        if (now != before) last = steady::now();
        before = now;
    }
}

void finish(std::vector<node_pty>& nodes, char quit) {
    for (node_pty& n : nodes)
        if (n.open && write(n.master, &quit, 1) != 1) n.open = false;
    // Collects exits without blocking until none is outstanding or `wait_ms` has passed, and
    // returns whether all were reaped. Nodes with an exit code are skipped, so it can be called
    // again after each signal.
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
            // Reading on matters here: a process blocked on writing to a full terminal could not
            // reach its exit. With no terminal open pump returns at once, and the sleep keeps the
            // loop from spinning.
            if (!pump(nodes, 20, nullptr)) usleep(20000);
        }
    };
    // The worst case takes about 25 s: 15 for the quit key, 5 after SIGTERM and 5 after SIGKILL.
    if (!reap(15000)) {
        for (node_pty& n : nodes)
            if (n.exit_code < 0 && n.pid > 0) kill(n.pid, SIGTERM);
        if (!reap(5000))
            for (node_pty& n : nodes)
                if (n.exit_code < 0 && n.pid > 0) kill(n.pid, SIGKILL);
        reap(5000);
    }
    // The masters stay open until here because reap still pumps them. The numbers remain in the
    // nodes, so the vector must not be pumped or finished again.
    for (node_pty& n : nodes)
        if (n.master >= 0) close(n.master);
}

}  // namespace chatbench
