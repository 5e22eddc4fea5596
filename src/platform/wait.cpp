// The idle wait: one poll on the registered descriptors, an inotify
// descriptor for the watched files and the hang-up wake pipe of
// platform/process, for as long as nothing that only a re-read or a re-check
// would find can be missed. Reading what woke the wait is left to the callers.
#include "platform/wait.h"

#include <errno.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/terminal.h"

namespace pc {

namespace {

std::vector<int> wait_fds;
// The descriptors that the last wait's poll found with nothing to read, and
// those it found readable (or ended).
std::vector<int> quiet_fds, ready_fds;

// One inotify instance for all watches; -1 until the first watch, -2 when it
// cannot be had (then every wait simply times out).
int notify_fd = -1;

// A watch id names one wait_watch_file; several ids may share one inotify
// watch, since inotify gives the same file the same descriptor.
struct watch {
    int id;
    int wd;        // -1 without an inotify watch, or once the kernel dropped it
    bool remote;   // on a network file system: other machines' writes go unseen
    bool changed;  // an event of it was read since wait_watch_changed last asked
};
std::vector<watch> watches;
int next_watch_id = 1;

constexpr uint32_t watch_events =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose files other machines may write without an inotify event here.
constexpr long network_file_systems[] = {
    NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, FUSE_SUPER_MAGIC,
    CODA_SUPER_MAGIC, AFS_SUPER_MAGIC, AFS_FS_MAGIC,     V9FS_MAGIC,       CEPH_SUPER_MAGIC,
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
};

bool on_network_file_system(const std::string& path) {
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) return false;
    for (long type : network_file_systems)
        if (long(fs.f_type) == type) return true;
    return false;
}

bool blind(const watch& w) {
    return w.wd < 0 || w.remote;
}

// Reads every pending event, forgetting watches the kernel has dropped.
void drain_events() {
    // Room for one more event with the longest name: a read that left that
    // much room took every event there was.
    constexpr size_t largest_event = sizeof(struct inotify_event) + NAME_MAX + 1;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(notify_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event* ev =
                reinterpret_cast<const struct inotify_event*>(buf + at);
            // An overflowed queue lost events of any watch.
            const bool any = (ev->mask & IN_Q_OVERFLOW) != 0;
            for (watch& w : watches) {
                if (!any && w.wd != ev->wd) continue;
                w.changed = true;
                if (ev->mask & IN_IGNORED) w.wd = -1;
            }
            at += ssize_t(sizeof(struct inotify_event) + ev->len);
        }
        if (size_t(n) + largest_event <= sizeof buf) return;
    }
}

void drain_pipe(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void wait_add_fd(int fd) {
    if (fd < 0 || std::find(wait_fds.begin(), wait_fds.end(), fd) != wait_fds.end()) return;
    wait_fds.push_back(fd);
}

void wait_remove_fd(int fd) {
    wait_fds.erase(std::remove(wait_fds.begin(), wait_fds.end(), fd), wait_fds.end());
}

int wait_watch_file(std::string_view dos_name) {
    const std::string path = linux_path(dos_name);
    if (notify_fd == -1) {
        notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_fd < 0) notify_fd = -2;
    }
    const int wd = notify_fd >= 0 ? inotify_add_watch(notify_fd, path.c_str(), watch_events) : -1;
    watches.push_back(watch{next_watch_id, wd < 0 ? -1 : wd, on_network_file_system(path), true});
    return next_watch_id++;
}

void wait_unwatch(int id) {
    auto it =
        std::find_if(watches.begin(), watches.end(), [id](const watch& w) { return w.id == id; });
    if (it == watches.end()) return;
    const int wd = it->wd;
    watches.erase(it);
    if (wd < 0) return;
    for (const watch& w : watches)
        if (w.wd == wd) return;
    inotify_rm_watch(notify_fd, wd);
    // The removal's own event must not end a wait once watches come again;
    // while others remain, their events must stay.
    if (watches.empty()) drain_events();
}

bool wait_watch_sees_all(int id) {
    for (const watch& w : watches)
        if (w.id == id) return !blind(w);
    return false;
}

bool wait_watch_changed(int id) {
    for (watch& w : watches) {
        if (w.id != id) continue;
        const bool changed = w.changed || blind(w);
        w.changed = false;
        return changed;
    }
    return true;
}

void wait_read_file_events() {
    if (notify_fd >= 0 && !watches.empty()) drain_events();
}

void wait_read_file_events_seen(int id) {
    wait_read_file_events();
    for (watch& w : watches)
        if (w.id == id) w.changed = false;
}

void idle_wait(int max_ms) {
    terminal_service();
    fossil_flush();
    if (max_ms < 0) max_ms = 0;
    if (std::any_of(watches.begin(), watches.end(), blind))
        max_ms = std::min(max_ms, blind_watch_ms);
    if (serial_modem_lines() || fossil_modem_lines()) max_ms = std::min(max_ms, modem_lines_ms);
    const int sequence_ms = keyboard_pending_ms();
    if (sequence_ms >= 0) max_ms = std::min(max_ms, sequence_ms);
    if (test_clock_on()) {
        test_clock_advance_ms(max_ms);
        wait_read_file_events();
        fossil_service();
        serial_service();
        keyboard_service();
        return;
    }
    // Kept from wait to wait: a wait costs no allocation.
    static std::vector<struct pollfd> fds;
    fds.clear();
    for (int fd : wait_fds)
        fds.push_back(pollfd{fd, POLLIN, 0});
    // Output queued for a caller who took no more: room for it ends the wait.
    for (const int out : {fossil_output_fd(), serial_output_fd()})
        if (out >= 0) fds.push_back(pollfd{out, POLLOUT, 0});
    const bool watching = notify_fd >= 0 && !watches.empty();
    if (watching) fds.push_back(pollfd{notify_fd, POLLIN, 0});
    const int wake = hangup_wake_fd();
    if (wake >= 0) fds.push_back(pollfd{wake, POLLIN, 0});
    // An interrupted poll ends the wait: the signal may be the hang-up the caller must see.
    const int ready = poll(fds.data(), fds.size(), max_ms);
    if (ready >= 0)
        for (size_t i = 0; i < wait_fds.size(); ++i)
            (fds[i].revents == 0 ? quiet_fds : ready_fds).push_back(wait_fds[i]);
    const bool changed = ready > 0 && watching && fds[fds.size() - (wake >= 0 ? 2 : 1)].revents;
    const bool woken = ready > 0 && wake >= 0 && (fds.back().revents & POLLIN);
    // The serial lines' service steps, the interrupts of the PC, run whenever the door idles.
    fossil_service();
    serial_service();
    keyboard_service();
    quiet_fds.clear();
    ready_fds.clear();
    if (changed) drain_events();
    if (woken) drain_pipe(wake);
}

bool wait_found_quiet(int fd) {
    return std::find(quiet_fds.begin(), quiet_fds.end(), fd) != quiet_fds.end();
}

bool wait_found_ready(int fd) {
    return std::find(ready_fds.begin(), ready_fds.end(), fd) != ready_fds.end();
}

}  // namespace pc
