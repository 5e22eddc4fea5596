// The fuzz targets' shared support: the reset between inputs, the process's
// temporary directory, keys through a pipe, the screen checks and the guard
// around the kit's ends of the process (fuzz_support.h).
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "comm/console.h"
#include "door/chat_request.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "state/caller.h"
#include "state/session.h"
#include "sys/dos_file.h"
#include "sys/hooks.h"
#include "term/activity_log.h"
#include "term/colour.h"
#include "term/output.h"
#include "term/prompt.h"
#include "unit/support/kit_state.h"
#include "unit/support/pcboard_sys_record.h"

// The real exit, reached through the linker's --wrap=exit.
extern "C" [[noreturn]] void __real_exit(int code);

// Every exit() of the program: an end of the process while a guarded call
// runs becomes process_end; otherwise the process ends as usual.
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (mardux::fuzzing::detail::guard_depth > 0) throw mardux::fuzzing::process_end{code, {}};
    __real_exit(code);
}

namespace mardux::fuzzing {

namespace detail {
int guard_depth = 0;
}  // namespace detail

namespace {

constexpr pc::date_time start_time = {2024, 3, 15, 12, 0, 0, 0};
constexpr int fd_scan_limit = 1024;

int end_code = 0;
std::string end_message;

// Descriptors open before the first input (libFuzzer's, the standard ones).
std::vector<bool> baseline_fds;

// The pipe of type_keys: its reading end, -1 when none.
int keys_fd = -1;

// Memory-backed when the system has /dev/shm: the PCBOARD.SYS write-back
// syncs its file, which on a disk costs more than the parse itself. Else a
// short TMPDIR, else /tmp.
std::string make_scratch_dir() {
    std::string base = "/tmp";
    const char* tmp = std::getenv("TMPDIR");
    if (access("/dev/shm", W_OK | X_OK) == 0)
        base = "/dev/shm";
    else if (tmp != nullptr && *tmp == '/' && std::strlen(tmp) <= 20)
        base = tmp;
    std::string pattern = base + "/qfz.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    return std::string(name.data());
}

void remove_scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
}

bool fd_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

void take_fd_baseline() {
    if (!baseline_fds.empty()) return;
    baseline_fds.resize(fd_scan_limit);
    for (int fd = 0; fd < fd_scan_limit; ++fd)
        baseline_fds[size_t(fd)] = fd_open(fd);
}

// The two status rows' marks: every cell, so a change anywhere shows.
pc::cell status_mark(int col, int which) {
    return pc::cell{uint8_t('A' + (col + 7 * which) % 26), uint8_t(which == 0 ? 0x70 : 0x1F)};
}

void mark_status_rows() {
    for (int which = 0; which < 2; ++which) {
        for (int col = 1; col <= pc::screen_columns; ++col) {
            pc::cell c = status_mark(col, which);
            pc::screen_put_text_at(col, caller_rows + 1 + which,
                                   std::string_view(reinterpret_cast<const char*>(&c.ch), 1),
                                   c.attr);
        }
    }
}

}  // namespace

namespace detail {

void note_end(const process_end& e) {
    end_code = e.code;
    end_message = e.message;
}

void close_stray_fds() {
    end_keys();
    for (int fd = 3; fd < fd_scan_limit; ++fd) {
        if (!baseline_fds[size_t(fd)] && fd_open(fd)) close(fd);
    }
}

}  // namespace detail

const std::string& scratch_dir() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string* dir = [] {
        auto* d = new std::string(make_scratch_dir());
        std::atexit(remove_scratch_dir);
        return d;
    }();
    return *dir;
}

std::string scratch_path(std::string_view name) {
    std::string p = scratch_dir();
    p += '/';
    p += name;
    return p;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) fail("cannot write a work file", __FILE__, __LINE__);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void reset_state(int rows) {
    take_fd_baseline();
    end_keys();
    // The state a program starts with, as every unit test starts from it.
    testing::reset_kit_state();
    pc::screen_reset(rows);

    pc::test_clock_set(start_time);
    pc::env_unset("PCB");
    pc::env_unset("OVCRT");
    pc::env_unset("ZULTRNS");
    dos_file_init();
    pc::screen_set_monochrome(false);
    direct_video = true;
    cursor_moved = false;
    saved_attr = 0;
    console_init();
    console_caller_window(caller_rows);
    mark_status_rows();

    testing::blank_pcboard_sys();
    std::memcpy(caller.pcb_sys.rec.printer_flag, " 0", 2);
    std::memcpy(caller.pcb_sys.rec.caller_alarm_flag, "-1", 2);
    caller.pcb_sys.rec.time_limit = 1000;
    caller.pcb_sys.rec.logon_minute = int16_t(start_time.hour * 60 + start_time.minute);
    caller.user_rec.page_length = 0;
    caller.user_rec.expert_mode = 'N';
    caller.security_level = 20;
    colours.colour_codes[0] = "0";

    // The hooks of the modules a parser reaches by itself; the sysop's keys,
    // the answer translation, the node activity and the status line are
    // other modules (some run commands) and stay out.
    hooks = kit_hooks{};
    hooks.session_lost = log_session_lost;
    hooks.show_notice = show_macro_line;
    hooks.before_answer = poll_chat_request;
    hooks.fatal_report = [](std::string_view message) {
        throw process_end{99, std::string(message)};
    };
    hooks.wait_second = [](int32_t, bool) { session.session_ended = true; };
}

int last_end_code() {
    return end_code;
}

const std::string& last_end_message() {
    return end_message;
}

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    remove_scratch_dir();
    std::abort();
}

void end_must_be(std::initializer_list<int> documented) {
    for (int code : documented)
        if (code == end_code) return;
    std::fprintf(stderr, "the call ended the process with code %d%s%s\n", end_code,
                 end_message.empty() ? "" : ": ", end_message.c_str());
    std::fflush(stderr);
    remove_scratch_dir();
    std::abort();
}

void check_cursor() {
    FUZZ_CHECK(pc::screen_window_left() == 1);
    FUZZ_CHECK(pc::screen_window_top() == 1);
    FUZZ_CHECK(pc::screen_window_right() == pc::screen_columns);
    FUZZ_CHECK(pc::screen_window_bottom() == caller_rows);
    FUZZ_CHECK(console_where_x() >= 1 && console_where_x() <= pc::screen_columns);
    FUZZ_CHECK(console_where_y() >= 1 && console_where_y() <= caller_rows);
}

void check_screen() {
    check_cursor();
    for (int which = 0; which < 2; ++which) {
        for (int col = 1; col <= pc::screen_columns; ++col) {
            FUZZ_CHECK(pc::screen_cell(col, caller_rows + 1 + which) == status_mark(col, which));
        }
    }
}

int lowest_free_fd() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

void type_keys(std::string_view bytes) {
    end_keys();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", __FILE__, __LINE__);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (!bytes.empty()) {
        ssize_t n = write(fds[1], bytes.data(), bytes.size());
        if (n <= 0) break;  // the pipe is full: the rest is not typed
        bytes.remove_prefix(size_t(n));
    }
    close(fds[1]);
    keys_fd = fds[0];
    pc::keyboard_attach(keys_fd);
}

void end_keys() {
    if (keys_fd < 0) return;
    pc::keyboard_detach();
    close(keys_fd);
    keys_fd = -1;
}

uint8_t input_reader::byte() {
    return pos < size ? data[pos++] : 0;
}

std::string_view input_reader::take(size_t n) {
    if (n > size - pos) n = size - pos;
    std::string_view s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
}

std::string_view input_reader::rest() {
    return take(size - pos);
}

std::string_view input_reader::until_zero() {
    size_t end = pos;
    while (end < size && data[end] != 0)
        ++end;
    std::string_view s(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end < size ? end + 1 : end;
    return s;
}

}  // namespace mardux::fuzzing
