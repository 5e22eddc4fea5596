// Process services: environment, directories, the command interpreter, and
// every end of the process. The restore hooks registered here run on each
// end (exit_process, a return from main, a fatal signal); what they restore
// is the business of the modules that register them.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace pc {

namespace {

constexpr int max_hooks = 32;
// Registered by at_restore; a hook's slot is cleared before it runs, so a
// hook that faults or exits never runs twice.
void (*restore_hooks[max_hooks])() = {};
volatile sig_atomic_t hook_count = 0;
bool atexit_registered = false;

volatile sig_atomic_t hangup_flag = 0;
// Set while a fatal signal is handled: exit_process must then use _exit.
volatile sig_atomic_t in_fatal_signal = 0;
void (*fatal_callback)(int) = nullptr;

// The self-pipe that wakes the idle wait on SIGHUP/SIGTERM; -1 until installed.
int wake_pipe[2] = {-1, -1};

// Whether variables were set, as env_has last found them.
struct known_name {
    std::string name;
    bool set;
};
constexpr size_t max_known_names = 16;
std::vector<known_name> known_names;

// A terminated copy of a name: getenv and setenv take C strings.
std::string z(std::string_view s) {
    return std::string(s);
}

// Safe in a signal handler: a flag and one write.
void note_hangup() {
    const int saved = errno;
    hangup_flag = 1;
    if (wake_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_pipe[1], &b, 1);
    }
    errno = saved;
}

void on_hangup(int) {
    note_hangup();
}

void die_by(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void on_fatal(int sig) {
    // A fault inside the fatal path itself: restore what is left and die.
    if (in_fatal_signal) {
        run_restore_hooks();
        die_by(sig);
    }
    in_fatal_signal = 1;
    if (fatal_callback != nullptr) fatal_callback(sig);
    run_restore_hooks();
    die_by(sig);
}

// Signals outside the door's own rules (abort, an illegal instruction) still
// put the terminals back before the process dies of them.
void on_abort(int sig) {
    in_fatal_signal = 1;
    run_restore_hooks();
    die_by(sig);
}

// The signals that end a session as a lost carrier does.
sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void run_restore_hooks_at_exit() {
    run_restore_hooks();
}

// argv of the command interpreter for a DOS command tail: switches before
// "/c" (such as "/e:1000") mean nothing to a Unix shell and are dropped;
// "/c CMD" becomes "-c CMD"; other words are passed one by one.
std::vector<std::string> shell_args(const std::string& shell, std::string_view tail) {
    std::vector<std::string> args{shell};
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t'))
            ++i;
        if (i >= tail.size()) break;
        size_t end = i;
        while (end < tail.size() && tail[end] != ' ' && tail[end] != '\t')
            ++end;
        std::string_view word = tail.substr(i, end - i);
        if (word.size() == 2 && word[0] == '/' && (word[1] == 'c' || word[1] == 'C')) {
            size_t rest = end;
            while (rest < tail.size() && (tail[rest] == ' ' || tail[rest] == '\t'))
                ++rest;
            args.push_back("-c");
            args.push_back(std::string(tail.substr(rest)));
            return args;
        }
        if (!(word.size() >= 2 && word[0] == '/' && args.size() == 1))
            args.push_back(std::string(word));
        i = end;
    }
    return args;
}

}  // namespace

std::string env_get(std::string_view name) {
    const char* v = getenv(z(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
}

bool env_has(std::string_view name) {
    // Only env_set and env_unset change this process's environment, and they
    // empty the cache: a name asked for on every pass (NOCD) costs no scan.
    for (const known_name& k : known_names)
        if (k.name == name) return k.set;
    const bool set = getenv(z(name).c_str()) != nullptr;
    if (known_names.size() < max_known_names) known_names.push_back({std::string(name), set});
    return set;
}

void env_set(std::string_view name, std::string_view value) {
    known_names.clear();
    setenv(z(name).c_str(), z(value).c_str(), 1);
}

void env_unset(std::string_view name) {
    known_names.clear();
    unsetenv(z(name).c_str());
}

std::string current_dir() {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool change_dir(std::string_view dos_or_linux_path) {
    if (dos_or_linux_path.empty()) return false;
    return chdir(linux_path(dos_or_linux_path).c_str()) == 0;
}

uint32_t process_id() {
    return uint32_t(getpid());
}

std::string program_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, size_t(n));
}

int run_command(std::string_view comspec, std::string_view tail) {
    const std::string shell = comspec.empty() ? std::string("/bin/sh") : linux_path(comspec);
    const std::vector<std::string> args = shell_args(shell, tail);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe, which exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Ignored signals stay ignored across exec; the command gets the usual ones.
        const int reset[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGHUP, SIGTERM};
        for (int sig : reset)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        const int e = errno;
        [[maybe_unused]] ssize_t n = write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int exec_errno = 0;
    ssize_t got;
    do
        got = read(report[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (got > 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

void at_restore(void (*hook)()) {
    if (!atexit_registered) {
        atexit_registered = true;
        std::atexit(run_restore_hooks_at_exit);
    }
    for (int i = 0; i < hook_count; ++i)
        if (restore_hooks[i] == hook) return;  // registered once, however often asked
    if (hook_count < max_hooks) {
        restore_hooks[hook_count] = hook;
        hook_count = hook_count + 1;
    }
}

void run_restore_hooks() {
    for (int i = hook_count - 1; i >= 0; --i) {
        void (*hook)() = restore_hooks[i];
        restore_hooks[i] = nullptr;
        if (hook != nullptr) hook();
    }
}

void exit_process(int code) {
    run_restore_hooks();
    if (in_fatal_signal) _exit(code);
    std::exit(code);
}

void write_stderr(std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = write(2, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(size_t(n));
    }
}

bool same_file(int fd1, int fd2) {
    struct stat a, b;
    if (fstat(fd1, &a) != 0 || fstat(fd2, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void hold_end_signals() {
    const sigset_t end_signals = end_signal_set();
    sigprocmask(SIG_BLOCK, &end_signals, nullptr);
}

void install_signal_handlers(void (*fatal_signal)(int signal)) {
    fatal_callback = fatal_signal;
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    const int ignored[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};
    for (int sig : ignored)
        set_handler(sig, SIG_IGN, 0);
    // No SA_RESTART: a blocking call returns early so the session sees the hang-up.
    set_handler(SIGHUP, on_hangup, 0);
    set_handler(SIGTERM, on_hangup, 0);
    // Held since the program began (hold_end_signals), or since before it
    // (the board tool starts the door with these blocked, so that one passed on
    // at once waits for the handler): a SIGHUP or SIGTERM that came meanwhile
    // is taken now by the handler; a SIGINT or SIGQUIT was discarded when it
    // became ignored.
    sigset_t held = end_signal_set();
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGQUIT);
    sigprocmask(SIG_UNBLOCK, &held, nullptr);

    // A stack overflow faults on the stack itself: handle it on a stack of its own.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE};
    for (int sig : fatal)
        set_handler(sig, on_fatal, SA_ONSTACK | SA_NODEFER);
    set_handler(SIGABRT, on_abort, SA_ONSTACK);
    set_handler(SIGILL, on_abort, SA_ONSTACK);
}

bool hangup_requested() {
    return hangup_flag != 0;
}

void request_hangup() {
    note_hangup();
}

void hangup_clear() {
    hangup_flag = 0;
    char b[64];
    if (wake_pipe[0] >= 0)
        while (read(wake_pipe[0], b, sizeof b) > 0) {
        }
}

int hangup_wake_fd() {
    return wake_pipe[0];
}

}  // namespace pc
