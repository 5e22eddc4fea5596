// A floor node batches both ways, as a relay that is fair to compare with must: everything
// its terminal has is one locked append, everything new in the file is one terminal write;
// and it makes no system call that a relay under the append lock can do without.
#include "chatbench/floor_relay.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace chatbench {

namespace {

// The byte the door locks while it appends, far past any real end of the file.
constexpr off_t append_lock_offset = 0x7FFFFFF0;

// Waits until the byte is free for F_WRLCK and gives it back for F_UNLCK. The lock belongs to the
// open file description, and each node opens the file itself, so the nodes shut each other out.
// Zeroing fl matters, as these lock commands want l_pid to be 0.
bool lock_append(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = append_lock_offset;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLKW, &fl) == 0;
}

// A short write goes on from where it stopped; a result of 0 or an error ends it.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads every event the watch has: a read that left room for one more event of the
// longest name took all of them.
void drain(int in) {
    alignas(struct inotify_event) char ev[4096];
    for (;;) {
        const ssize_t n = read(in, ev, sizeof ev);
        if (n <= 0 || size_t(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof ev) return;
    }
}

// A wake-up: what the terminal has is appended under the lock, its echo written, and the
// file read on from `pos` only when another node may have appended. This node's own
// records, landing where it reads next, are skipped without a read, and the event its own
// append raised is read under the lock, where it can be no other node's.
[[noreturn]] void floor_node(const std::string& file, uint8_t node, int cap_ms) {
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in >= 0 && inotify_add_watch(in, file.c_str(), IN_MODIFY) < 0) {
        close(in);
        in = -1;
    }
    off_t pos = fd < 0 ? 0 : lseek(fd, 0, SEEK_END);
    if (fd < 0 || write(1, "!", 1) != 1) _exit(1);
    std::vector<uint8_t> keys(4096), records(2 * 4096), file_buf(65536), shown;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {in, POLLIN, 0}};
        // Without a watch, and at the idle cap, the file is read anyway.
        bool look = poll(p, in >= 0 ? 2 : 1, cap_ms) == 0 || in < 0;
        if (p[0].revents) {
            ssize_t n = read(0, keys.data(), keys.size());
            if (n <= 0) _exit(0);
            bool quit = false;
            for (ssize_t i = 0; i < n; ++i) {
                records[size_t(2 * i)] = keys[size_t(i)];
                records[size_t(2 * i + 1)] = node;
                quit = quit || keys[size_t(i)] == 0x11;
            }
            bool locked = lock_append(fd, F_WRLCK);
            const off_t end = lseek(fd, 0, SEEK_END);
            if (!write_all(fd, records.data(), size_t(2 * n))) _exit(1);
            if (locked && end == pos) {
                pos = end + 2 * n;
                if (in >= 0) drain(in);
            } else {
                look = true;
            }
            if (locked) lock_append(fd, F_UNLCK);
            if (quit) _exit(0);
            if (!write_all(1, keys.data(), size_t(n))) _exit(1);  // the typist's echo
        }
        if (in >= 0 && p[1].revents) {
            drain(in);
            look = true;
        }
        if (!look) continue;
        shown.clear();
        for (;;) {
            ssize_t got = pread(fd, file_buf.data(), file_buf.size(), pos);
            if (got < 2) break;
            size_t whole = size_t(got) & ~size_t(1);
            pos += off_t(whole);
            for (size_t i = 0; i < whole; i += 2)
                if (file_buf[i + 1] != node && file_buf[i] >= 0x20) shown.push_back(file_buf[i]);
            if (whole < file_buf.size()) break;
        }
        if (!shown.empty() && !write_all(1, shown.data(), shown.size())) _exit(1);
    }
}

}  // namespace

std::vector<node_pty> start_floor(const std::string& file, int count, int cap_ms, bool on_socket) {
    { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
    std::vector<node_pty> nodes;
    for (int k = 1; k <= count; ++k) {
        if (on_socket) {
            nodes.push_back(spawn_on_socket(false, "", [&](int fd) {
                keep_node_processor(k);
                dup2(fd, 0);
                dup2(fd, 1);
                close(fd);
                floor_node(file, uint8_t(k), cap_ms);
            }));
            continue;
        }
        nodes.push_back(spawn_on_pty(true, [&] {
            keep_node_processor(k);
            floor_node(file, uint8_t(k), cap_ms);
        }));
    }
    return nodes;
}

}  // namespace chatbench
