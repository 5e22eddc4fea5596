// The interrupt 14h stand-in: a FOSSIL driver over a byte stream. Each port
// has an input buffer filled from its stream and an output queue emptied into
// it by non-blocking writes, so transmitting never blocks the door. The
// service step that moves the bytes runs in every driver call and in the idle
// wait; it reads at once, but writes only when output is due: at the idle
// wait, which comes at once after a burst of text (a screen of chat, a paste
// echoed), so the burst goes out in one write; once send_batch bytes wait
// that came a character at a time, or block_batch that came in blocks; once
// the first of them has waited a frame; and before the calls that hang up,
// purge or release. The FOSSIL rules above the calls are the kit's.
//
// A telnet stream or a UTF-8 caller puts a codec between the buffers and the
// stream. The buffers keep the door's bytes, so the counts the door sees are
// of its own bytes: output is encoded a batch at a time into the wire buffer,
// and a byte counts as queued until the last of its encoded form is written.
// Received bytes are decoded before they enter the input buffer, and decoding
// never makes more bytes than it reads.
#include "platform/fossil.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/telnet.h"
#include "platform/wait.h"

namespace pc {

namespace {

constexpr int max_ports = 8;
constexpr uint16_t fossil_ok = 0x1954;
constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
// Queued output is written out once this much waits, even in a run of 0Bh calls.
constexpr uint16_t send_batch = 512;
// The same for output that comes in blocks (19h), as the kit sends each text:
// most of the queue, so that what one pass of the chat shows (up to a couple
// of thousand characters of a paste, with their line ends and colours) waits
// for the idle wait after it and leaves in one write.
constexpr uint16_t block_batch = fossil_out_size / 4 * 3;
// Output that keeps coming without an idle wait (a display file) is written
// once its first byte has waited this long.
constexpr int64_t frame_ms = 10;
// How long a release waits for a stream that takes no more output at all.
constexpr int release_stall_ms = 5000;
// How long a connect-back socket may take to connect.
constexpr int connect_ms = 10000;
// Telnet answers not yet written beyond this hold back reading, so a client
// that floods requests without reading the answers cannot grow them.
constexpr size_t reply_backlog = 4096;
// The most bytes one door byte becomes on the wire (CP437 as UTF-8).
constexpr int max_expansion = 3;

// A descriptor as the stand-in found it, put back at release and at every end of the process.
struct saved_fd {
    int fd = -1;
    int flags = -1;
    bool tty = false;
    struct termios mode {};
};

// A fixed ring of bytes; the buffers of one port. Runs move in at most two copies.
template <uint16_t N>
struct byte_ring {
    uint8_t b[N];
    uint16_t head = 0;  // next byte out
    uint16_t count = 0;
    bool full() const { return count == N; }
    void put(uint8_t c) {
        b[(head + count) % N] = c;
        ++count;
    }
    uint8_t take() {
        uint8_t c = b[head];
        head = uint16_t((head + 1) % N);
        --count;
        return c;
    }
    // The bytes from the head on that lie in one piece.
    uint16_t head_run() const { return uint16_t(std::min<int>(count, N - head)); }
    void drop(uint16_t n) {
        head = uint16_t((head + n) % N);
        count = uint16_t(count - n);
    }
    // Adds n bytes; the ring has room for them.
    void put_run(const uint8_t* from, uint16_t n) {
        const uint16_t at = uint16_t((head + count) % N);
        const uint16_t first = uint16_t(std::min<int>(n, N - at));
        std::memcpy(b + at, from, first);
        std::memcpy(b, from + first, size_t(n - first));
        count = uint16_t(count + n);
    }
    // Takes n bytes; the ring holds that many.
    void take_run(uint8_t* to, uint16_t n) {
        const uint16_t first = uint16_t(std::min<int>(n, N - head));
        std::memcpy(to, b + head, first);
        std::memcpy(to + first, b, size_t(n - first));
        drop(n);
    }
    void clear() { head = count = 0; }
};

// The most door bytes encoded at once: a whole queue, so that what waits goes
// out in one write.
constexpr uint16_t wire_batch = fossil_out_size;

// The encoded form of the first door bytes of the output queue.
struct wire_buffer {
    uint8_t b[wire_batch * max_expansion];
    uint16_t ends[wire_batch];  // where each door byte's encoded form ends in b
    uint16_t len = 0;
    uint16_t sent = 0;
    uint16_t doors = 0;  // door bytes encoded in b
    uint16_t done = 0;   // of them, written whole
    uint16_t pending() const { return uint16_t(doors - done); }
};

struct port_state {
    bool open = false;         // initialised and not released
    bool in_open = false;      // no end of file or read error yet: the caller may still type
    bool out_open = false;     // no write error yet: output still reaches the caller
    bool modem_lines = false;  // a terminal whose modem lines answer: carrier is DCD
    bool socket_out = false;   // output by send, so a closed peer is an error, not SIGPIPE
    bool own_fd = false;       // opened from a device path, closed at release
    bool waiting = false;      // in_fd is in the idle wait's set
    bool held = false;         // an XOFF from the caller holds output
    bool telnet = false;       // the stream speaks telnet
    bool utf8 = false;         // the caller's end is UTF-8
    uint8_t flow = 0;          // function 0Fh: bit 0 XON/XOFF on transmit, bit 1 CTS/RTS
    int in_fd = -1;
    int out_fd = -1;
    saved_fd saved[2];
    byte_ring<fossil_in_size> in;
    byte_ring<fossil_out_size> out;
    telnet_codec tn;
    utf8_encoder enc;
    utf8_decoder dec;
    wire_buffer wire;
    std::string reply;  // telnet answers waiting to be written
    // coarse_ms() when the oldest output still queued was queued, or when a
    // write last left some in the queue; -1 with nothing queued.
    int64_t out_since_ms = -1;
    // The stream was found empty, by a read or by the idle wait's poll. Every
    // call of the driver services the port, the kit makes several calls for
    // each key, and an empty read of a terminal is a dear system call: until
    // the coarse clock's next step (a few milliseconds, as a UART's receive
    // FIFO holds bytes for some character times) or an idle wait that sees
    // the stream readable, no call reads.
    quiet_look in_quiet;
};

bool coded(const port_state& p) {
    return p.telnet || p.utf8;
}

// The door's bytes waiting for the stream.
int queued(const port_state& p) {
    return p.out.count + p.wire.pending();
}

// Why the last initialisation found no stream.
std::string open_error;

port_state ports[max_ports];
// Bit n is set while ports[n] is open: what the idle wait asks of every port
// looks at those only, not at the closed ones' state far apart in memory.
unsigned open_ports = 0;
int14_handler vector = nullptr;
bool hook_registered = false;

void put_back_fd(const saved_fd& s) {
    if (s.fd < 0) return;
    if (s.tty) tcsetattr(s.fd, TCSANOW, &s.mode);
    if (s.flags != -1) fcntl(s.fd, F_SETFL, s.flags);
}

void set_waiting(port_state& p, bool want) {
    if (want == p.waiting) return;
    if (want)
        wait_add_fd(p.in_fd);
    else
        wait_remove_fd(p.in_fd);
    p.waiting = want;
}

// The input ended: the carrier is gone, and a hung-up descriptor would end
// every idle wait at once, so it leaves the wait's set. Output may still
// reach a caller who only closed the other direction.
void input_lost(port_state& p) {
    p.in_open = false;
    set_waiting(p, false);
}

// Output cannot reach the caller any more: what is queued has nobody to go to.
void output_lost(port_state& p) {
    p.out_open = false;
    p.out.clear();
    p.wire = wire_buffer{};
    p.reply.clear();
    p.held = false;
}

// One write of n bytes without waiting: the count written, 0 when the stream
// takes nothing now, -1 when output is lost.
ssize_t put_bytes(port_state& p, const uint8_t* from, size_t n) {
    for (;;) {
        const ssize_t w = p.socket_out ? send(p.out_fd, from, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                                       : write(p.out_fd, from, n);
        if (w > 0) return w;
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        output_lost(p);
        return -1;
    }
}

// How many of the n bytes at `run` are, from the first on, their own encoded
// form in the codec's present state: every byte but 255 for telnet alone;
// printable ASCII, CR and LF outside an escape sequence for a UTF-8 caller
// (whose forms never hold 255, so telnet leaves them alone too).
uint16_t plain_prefix(const port_state& p, const uint8_t* run, uint16_t n) {
    if (!p.utf8) {
        const void* iac = std::memchr(run, telnet_iac, n);
        return iac == nullptr ? n : uint16_t(static_cast<const uint8_t*>(iac) - run);
    }
    if (p.enc.m != utf8_encoder::mode::text) return 0;
    size_t k = 0;
    for (;;) {
        k += byte_run_within<0x20, 0x7E>(run + k, n - k);
        if (k == n || (run[k] != '\r' && run[k] != '\n')) return uint16_t(k);
        ++k;
    }
}

void encode_batch(port_state& p) {
    wire_buffer& w = p.wire;
    w.len = w.sent = w.doors = w.done = 0;
    while (w.doors < wire_batch && p.out.count > 0) {
        // Text that is its own encoded form is copied a run at a time.
        const uint16_t room = uint16_t(std::min<int>(p.out.head_run(), wire_batch - w.doors));
        const uint16_t plain = plain_prefix(p, p.out.b + p.out.head, room);
        if (plain > 0) {
            std::memcpy(w.b + w.len, p.out.b + p.out.head, plain);
            uint16_t* const ends = w.ends + w.doors;
            const uint16_t len = w.len;
            for (uint16_t k = 0; k < plain; ++k)
                ends[k] = uint16_t(len + k + 1);
            w.len = uint16_t(w.len + plain);
            w.doors = uint16_t(w.doors + plain);
            p.out.drop(plain);
            continue;
        }
        uint8_t c = p.out.take();
        uint8_t text[max_expansion];
        const size_t n = p.utf8 ? utf8_encode(p.enc, c, text) : (text[0] = c, 1);
        for (size_t i = 0; i < n; ++i)
            w.len = uint16_t(w.len + (p.telnet ? telnet_encode(text[i], w.b + w.len)
                                               : (w.b[w.len] = text[i], 1)));
        w.ends[w.doors++] = w.len;
    }
    // Emptied, the queue starts at its beginning again, in one piece.
    if (p.out.count == 0) p.out.head = 0;
}

// Telnet answers first, between two encoded batches (never inside a byte's
// encoded form), then the door's output.
void flush_coded(port_state& p) {
    while (p.out_open) {
        wire_buffer& w = p.wire;
        if (w.sent == w.len && !p.reply.empty()) {
            const ssize_t n =
                put_bytes(p, reinterpret_cast<const uint8_t*>(p.reply.data()), p.reply.size());
            if (n <= 0) return;
            p.reply.erase(0, size_t(n));
            continue;
        }
        if (p.held) return;
        if (w.sent == w.len) {
            if (p.out.count == 0) return;
            encode_batch(p);
        }
        const ssize_t n = put_bytes(p, w.b + w.sent, size_t(w.len - w.sent));
        if (n <= 0) return;
        w.sent = uint16_t(w.sent + n);
        // Written whole, or part of it: then the bytes whose forms went whole.
        if (w.sent == w.len)
            w.done = w.doors;
        else
            while (w.done < w.doors && w.ends[w.done] <= w.sent)
                ++w.done;
    }
}

void write_queued(port_state& p) {
    if (coded(p)) {
        flush_coded(p);
        return;
    }
    while (p.out_open && p.out.count > 0 && !p.held) {
        const uint16_t run = uint16_t(std::min<int>(p.out.count, fossil_out_size - p.out.head));
        const ssize_t n = put_bytes(p, p.out.b + p.out.head, run);
        if (n <= 0) return;
        p.out.head = uint16_t((p.out.head + n) % fossil_out_size);
        p.out.count = uint16_t(p.out.count - n);
    }
    // Emptied, the queue starts at its beginning again: what comes next, up to
    // a whole queue of it, lies in one piece and goes out in one write.
    if (p.out.count == 0) p.out.head = 0;
}

// Writes what the stream takes now. What it left waits another frame, unless
// an idle wait finds room for it first.
[[gnu::noinline]] void flush_output(port_state& p) {
    write_queued(p);
    p.out_since_ms = queued(p) > 0 || !p.reply.empty() ? coarse_ms() : -1;
}

bool output_due(const port_state& p) {
    return p.out.count >= block_batch ||
           (p.out_since_ms >= 0 && coarse_ms() - p.out_since_ms >= frame_ms);
}

// Received bytes as the door's: telnet taken off, then UTF-8 made CP437.
// Never more bytes than came in.
size_t decode_input(port_state& p, uint8_t* buf, size_t n) {
    if (p.telnet) n = telnet_decode(p.tn, buf, n, buf, p.reply);
    if (!p.utf8) return n;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        // Between characters, ASCII is itself: a run of it moves at once.
        if (p.dec.need == 0) {
            const size_t ascii = byte_run_within<0x01, 0x7F>(buf + i, n - i);
            std::memmove(buf + m, buf + i, ascii);
            m += ascii;
            i += ascii;
            if (i == n) break;
        }
        const int c = utf8_decode(p.dec, buf[i]);
        if (c >= 0) buf[m++] = uint8_t(c);
    }
    return m;
}

// Received bytes into the input buffer, the runs between flow-control bytes
// copied whole.
void take_in(port_state& p, const uint8_t* buf, size_t n) {
    size_t from = 0;
    if (p.flow & 1) {
        for (size_t i = 0; i < n; ++i) {
            // Printable characters are never XON or XOFF: skipped many at a time.
            i += byte_run_within<0x20, 0xFF>(buf + i, n - i);
            if (i == n) break;
            // With XON/XOFF on transmit an XOFF holds output and the XON that
            // releases it is the driver's too. An XON with nothing held is a key:
            // Control-Q must still reach a door that had just sent something.
            if (!(buf[i] == xoff || (buf[i] == xon && p.held))) continue;
            p.in.put_run(buf + from, uint16_t(i - from));
            p.held = buf[i] == xoff;
            from = i + 1;
        }
    }
    p.in.put_run(buf + from, uint16_t(n - from));
}

void read_input(port_state& p) {
    p.in_quiet.clear();
    // Room for all that the input buffer takes: a paste comes in with one read.
    uint8_t buf[fossil_in_size];
    while (p.in_open && !p.in.full() && p.reply.size() < reply_backlog) {
        const size_t room = fossil_in_size - p.in.count;
        ssize_t n = read(p.in_fd, buf, room);
        if (n > 0) {
            // Fewer bytes than asked for: the stream had no more.
            const bool emptied = size_t(n) < room;
            n = ssize_t(decode_input(p, buf, size_t(n)));
            take_in(p, buf, size_t(n));
            if (emptied) {
                p.in_quiet.note();
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            p.in_quiet.note();
            return;
        }
        input_lost(p);  // end of file, or an error such as EIO from a hung-up terminal
    }
}

// `flush`: write what is queued whether or not it is due. Part of every
// call of the driver, so it is compiled into each.
[[gnu::always_inline]] inline void service(port_state& p, bool flush) {
    if (!p.open) return;
    // Input first: an XOFF or XON that came in decides whether output may go.
    if (!p.in_quiet.holds()) read_input(p);
    if (flush || output_due(p)) flush_output(p);
    // A full input buffer leaves the rest in the stream, which must not wake
    // every wait; so do telnet answers the client does not read.
    set_waiting(p, p.in_open && !p.in.full() && p.reply.size() < reply_backlog);
}

bool carrier(const port_state& p) {
    if (!p.open || !p.in_open || !p.out_open) return false;
    if (!p.modem_lines) return true;
    int bits = 0;
    return ioctl(p.in_fd, TIOCMGET, &bits) != 0 || (bits & TIOCM_CD) != 0;
}

// Raw bytes both ways; speed and character format stay as they were found.
void make_raw(int fd, bool modem_lines) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return;
    t.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The driver watches DCD itself: the kernel must not hang the line up under it.
    if (modem_lines) t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

bool take_fd(saved_fd& s, int fd) {
    s.fd = fd;
    s.flags = fcntl(fd, F_GETFL);
    if (s.flags == -1) return false;
    s.tty = tcgetattr(fd, &s.mode) == 0;
    fcntl(fd, F_SETFL, s.flags | O_NONBLOCK);
    return true;
}

// Digits only: "7" names descriptor 7; anything else names none.
int parse_fd(const std::string& digits) {
    if (digits.empty() || digits.size() > 6) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The connect-back socket: HOST:PORT, HOST a name or an address ([...] for
// IPv6). Connects within connect_ms or gives -1 and says why in open_error.
int connect_back(const std::string& where) {
    const size_t colon = where.rfind(':');
    std::string host = colon == std::string::npos ? "" : where.substr(0, colon);
    const std::string service = colon == std::string::npos ? "" : where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || service.empty()) {
        open_error = "expected tcp:HOST:PORT";
        return -1;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        open_error = std::string("cannot find the host: ") + gai_strerror(gai);
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (struct addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int r = connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            struct pollfd w = {fd, POLLOUT, 0};
            while ((r = poll(&w, 1, connect_ms)) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (r == 0)
                err = ETIMEDOUT;
            else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            r = err == 0 ? 0 : -1;
        } else if (r != 0) {
            err = errno;
        }
        if (r != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) open_error = std::string("cannot connect: ") + std::strerror(err);
    return fd;
}

// The stream a ZULFOSSILn value names, opened: in_fd and out_fd set, own_fd
// when it was opened here. "telnet:" before stdio, fd:N or tcp:HOST:PORT
// makes it a telnet stream.
bool open_stream(port_state& p, std::string name) {
    if (starts_with(name, "telnet:")) {
        name.erase(0, 7);
        p.telnet = true;
        if (!(name == "stdio" || starts_with(name, "fd:") || starts_with(name, "tcp:"))) {
            open_error = "telnet: must be followed by stdio, fd:N or tcp:HOST:PORT";
            return false;
        }
    }
    if (name.empty() || name == "stdio") {
        p.in_fd = 0;
        p.out_fd = 1;
    } else if (starts_with(name, "fd:")) {
        p.in_fd = p.out_fd = parse_fd(name.substr(3));
        if (p.in_fd < 0) open_error = "fd: must be followed by a descriptor number";
    } else if (starts_with(name, "tcp:")) {
        p.in_fd = p.out_fd = connect_back(name.substr(4));
        p.own_fd = p.in_fd >= 0;
    } else {
        p.in_fd = p.out_fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (p.in_fd < 0) open_error = std::string("cannot open: ") + std::strerror(errno);
        p.own_fd = p.in_fd >= 0;
    }
    return p.in_fd >= 0;
}

// Every end of the process: what the stream takes of the output still held,
// and the streams' modes as they were found. Only calls that are safe in a
// signal handler.
void restore_all() {
    hook_registered = false;
    for (port_state& p : ports) {
        if (!p.open) continue;
        write_queued(p);
        for (const saved_fd& s : p.saved)
            put_back_fd(s);
    }
}

bool utf8_charset() {
    std::string cs = env_get("ZULCHARSET");
    for (char& c : cs)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return cs == "UTF-8" || cs == "UTF8";
}

void release(port_state& p);

bool initialise(port_state& p, int port) {
    if (p.open) release(p);
    const std::string variable = "ZULFOSSIL" + std::to_string(port);
    const std::string name = env_get(variable);
    p = port_state{};
    open_error.clear();
    if (!open_stream(p, name)) {
        open_error = variable + "=" + name + ": " + open_error;
        p = port_state{};
        return false;
    }
    if (!take_fd(p.saved[0], p.in_fd) || (p.out_fd != p.in_fd && !take_fd(p.saved[1], p.out_fd))) {
        open_error = variable + "=" + name + ": " + std::strerror(errno);
        put_back_fd(p.saved[0]);
        if (p.own_fd) close(p.in_fd);
        p = port_state{};
        return false;
    }
    int bits = 0;
    p.modem_lines = p.saved[0].tty && ioctl(p.in_fd, TIOCMGET, &bits) == 0;
    for (const saved_fd& s : p.saved)
        if (s.tty) make_raw(s.fd, p.modem_lines);
    struct stat st;
    p.socket_out = fstat(p.out_fd, &st) == 0 && S_ISSOCK(st.st_mode);
    if (!hook_registered) {
        at_restore(restore_all);
        hook_registered = true;
    }
    p.utf8 = utf8_charset();
    if (p.telnet) telnet_start(p.tn, p.reply);
    p.open = true;
    open_ports |= 1u << (&p - ports);
    p.in_open = p.out_open = true;
    service(p, true);
    return true;
}

// What is queued still goes out, as a resident driver would send it after the
// door ended, unless the stream takes nothing for release_stall_ms.
void release(port_state& p) {
    if (!p.open) return;
    service(p, true);
    while (p.out_open && (queued(p) > 0 || !p.reply.empty()) && !p.held) {
        struct pollfd w = {p.out_fd, POLLOUT, 0};
        const int r = poll(&w, 1, release_stall_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const size_t before = queued(p) + p.reply.size() + p.wire.sent;
        flush_output(p);
        if (p.out_open && queued(p) + p.reply.size() + p.wire.sent == before &&
            !(w.revents & POLLOUT))
            break;
    }
    set_waiting(p, false);
    for (const saved_fd& s : p.saved)
        put_back_fd(s);
    if (p.own_fd) close(p.in_fd);
    open_ports &= ~(1u << (&p - ports));
    p = port_state{};
}

// DTR. Without modem lines, lowering it hangs the stream up: the caller's end
// of a socket sees the end, and the carrier is gone for good.
void set_dtr(port_state& p, bool on) {
    if (!p.open) return;
    if (p.modem_lines) {
        int bit = TIOCM_DTR;
        ioctl(p.in_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
        return;
    }
    if (on || !carrier(p)) return;
    if (p.socket_out) shutdown(p.out_fd, SHUT_RDWR);
    input_lost(p);
    output_lost(p);
}

void purge_output(port_state& p) {
    p.out.clear();
    // The encoded bytes of a door byte already begun still go, so the caller
    // never gets half a character.
    wire_buffer& w = p.wire;
    if (w.done < w.doors && w.sent > (w.done > 0 ? w.ends[w.done - 1] : 0)) {
        w.len = w.ends[w.done];
        w.doors = uint16_t(w.done + 1);
    } else {
        w = wire_buffer{};
    }
    if (p.open && p.saved[p.out_fd == p.in_fd ? 0 : 1].tty) tcflush(p.out_fd, TCOFLUSH);
}

void purge_input(port_state& p) {
    p.in.clear();
    if (p.open && p.saved[0].tty) tcflush(p.in_fd, TCIFLUSH);
    service(p, false);
}

uint16_t output_free(const port_state& p) {
    int waiting = queued(p);
    int kernel = 0;
    // A serial line still holds what the kernel has not sent.
    if (p.modem_lines && ioctl(p.out_fd, TIOCOUTQ, &kernel) == 0) waiting += kernel;
    return uint16_t(waiting >= fossil_out_size ? 0 : fossil_out_size - waiting);
}

// The record of function 1Bh as far as it never changes: its size, the
// FOSSIL revision the calls follow, the buffers' sizes, the screen's.
constexpr uint8_t info_size = 19;
constexpr std::array<uint8_t, info_size> fixed_info = [] {
    std::array<uint8_t, info_size> rec{};
    rec[0] = info_size;
    rec[2] = 5;  // the FOSSIL revision the calls follow
    rec[8] = uint8_t(fossil_in_size);
    rec[9] = uint8_t(fossil_in_size >> 8);
    rec[12] = uint8_t(fossil_out_size);
    rec[13] = uint8_t(fossil_out_size >> 8);
    rec[16] = 80;  // the screen's columns and rows
    rec[17] = 25;
    return rec;
}();

void put_info(const port_state& p, uint8_t* rec) {
    std::memcpy(rec, fixed_info.data(), info_size);
    const uint16_t in_free = uint16_t(fossil_in_size - p.in.count);
    const uint16_t out_free = output_free(p);
    rec[10] = uint8_t(in_free);
    rec[11] = uint8_t(in_free >> 8);
    rec[14] = uint8_t(out_free);
    rec[15] = uint8_t(out_free >> 8);
}

void driver_info(const port_state& p, uint16_t wanted, uint8_t* to, int14_regs& r) {
    const uint16_t n = wanted < info_size ? wanted : info_size;
    r.ax = n;
    if (to == nullptr) return;
    // The kit asks for the whole record on every look at the line: it is
    // written in place.
    if (n == info_size) {
        put_info(p, to);
        return;
    }
    uint8_t rec[info_size];
    put_info(p, rec);
    std::memcpy(to, rec, n);
}

uint16_t status(const port_state& p) {
    uint8_t line = 0;
    if (p.in.count > 0) line |= 0x01;
    if (queued(p) < fossil_out_size) line |= 0x20;
    if (queued(p) == 0) line |= 0x40;
    const uint8_t modem = uint8_t(0x08 | (carrier(p) ? 0x80 : 0));
    return uint16_t(line << 8 | modem);
}

// Function 02h: the kit calls it only when a byte is known to wait, but a
// driver must still wait for one; it gives up when the carrier goes.
uint16_t receive_waiting(port_state& p) {
    for (;;) {
        service(p, false);
        if (p.in.count > 0) return p.in.take();
        if (!p.open || !p.in_open) return 0x8000;  // the time-out bit
        // Nothing more comes from the door while it waits here.
        flush_output(p);
        struct pollfd w = {p.in_fd, POLLIN, 0};
        if (poll(&w, 1, 50) > 0) p.in_quiet.clear();
    }
}

// The calls the kit makes for every key and every line (0Bh, 03h, 1Bh, 20h,
// and the block calls 18h and 19h) are functions of their own that the
// driver's entry jumps to, each lean.
[[gnu::noinline]] void transmit(port_state& p, uint8_t c, int14_regs& r) {
    r.ax = 1;
    // Nobody to send to: taken and dropped, so a sender never waits on a dead line.
    if (!p.open || !p.out_open) return;
    if (queued(p) >= fossil_out_size) service(p, true);
    if (queued(p) >= fossil_out_size) {
        r.ax = 0;
        return;
    }
    if (p.out_since_ms < 0) p.out_since_ms = coarse_ms();
    p.out.put(c);
    if (p.out.count >= send_batch) flush_output(p);
}

// Function 19h: as many of CX bytes as the queue has room for, AX of them taken.
[[gnu::noinline]] void transmit_block(port_state& p, const uint8_t* from, int14_regs& r) {
    const uint16_t n = from == nullptr ? 0 : r.cx;
    r.ax = n;
    if (!p.open || !p.out_open) return;
    if (queued(p) + n > fossil_out_size) service(p, true);
    const uint16_t taken = uint16_t(std::min(int(n), fossil_out_size - queued(p)));
    r.ax = taken;
    if (taken == 0) return;
    if (p.out_since_ms < 0) p.out_since_ms = coarse_ms();
    p.out.put_run(from, taken);
    if (p.out.count >= block_batch) flush_output(p);
}

[[gnu::noinline]] void status_call(port_state& p, int14_regs& r) {
    service(p, false);
    r.ax = status(p);
}

[[gnu::noinline]] void info_call(port_state& p, int14_regs& r, uint8_t* es_di) {
    service(p, false);
    driver_info(p, r.cx, es_di, r);
}

[[gnu::noinline]] void fetch_call(port_state& p, int14_regs& r) {
    service(p, false);
    r.ax = p.in.count > 0 ? p.in.take() : 0xFFFF;
    if (p.open) set_waiting(p, p.in_open && !p.in.full());
}

// Function 18h: up to CX received bytes into the buffer without waiting, AX of them.
[[gnu::noinline]] void read_block(port_state& p, uint8_t* to, int14_regs& r) {
    service(p, false);
    const uint16_t n = to == nullptr ? 0 : std::min(r.cx, p.in.count);
    p.in.take_run(to, n);
    r.ax = n;
    if (p.open) set_waiting(p, p.in_open && !p.in.full());
}

[[gnu::noinline]] void other_function(port_state& p, int14_regs& r) {
    const uint8_t function = uint8_t(r.ax >> 8);
    const uint8_t al = uint8_t(r.ax);
    // A hang-up, a purge or a release comes after what was sent before it.
    service(p, function == 0x05 || function == 0x1D || function == 0x06 || function == 0x09);
    switch (function) {
        case 0x04:
        case 0x1C:
            if (initialise(p, r.dx + 1)) {
                r.ax = fossil_ok;
                r.bx = 0x051B;  // revision 5, highest standard function 1Bh
            }
            break;
        case 0x05:
        case 0x1D:
            release(p);
            break;
        case 0x02:
            r.ax = receive_waiting(p);
            break;
        case 0x06:
            set_dtr(p, al & 1);
            break;
        case 0x09:
            purge_output(p);
            break;
        case 0x0A:
            purge_input(p);
            break;
        case 0x0F:
            p.flow = al;
            if (!(al & 1)) p.held = false;
            service(p, false);
            break;
        case 0x10:
            // Bit 1 stops the transmitter; clear, it runs again.
            if (!(al & 2)) p.held = false;
            r.ax = 0;  // no Control-C or Control-K seen: the driver does not look
            service(p, false);
            break;
        default:
            break;
    }
}

}  // namespace

void int14(int14_regs& r, uint8_t* es_di) {
    // An initialisation's reason is its own, whichever driver answers it.
    const uint8_t function = uint8_t(r.ax >> 8);
    if (function == 0x1C || function == 0x04) open_error.clear();
    (vector != nullptr ? vector : fossil_driver)(r, es_di);
}

int14_handler int14_set_vector(int14_handler h) {
    int14_handler old = vector;
    vector = h;
    return old;
}

void fossil_driver(int14_regs& r, uint8_t* es_di) {
    if (r.dx >= max_ports) return;  // no such port: nothing answers
    port_state& p = ports[r.dx];
    switch (uint8_t(r.ax >> 8)) {
        case 0x0B:
            return transmit(p, uint8_t(r.ax), r);
        case 0x03:
            return status_call(p, r);
        case 0x1B:
            return info_call(p, r, es_di);
        case 0x20:
            return fetch_call(p, r);
        case 0x18:
            return read_block(p, es_di, r);
        case 0x19:
            return transmit_block(p, es_di, r);
        default:
            return other_function(p, r);
    }
}

namespace {

// Calls f for each open port.
template <typename F>
void each_open_port(F&& f) {
    for (unsigned bits = open_ports; bits != 0; bits &= bits - 1)
        f(ports[std::countr_zero(bits)]);
}

}  // namespace

bool fossil_stream_is_stderr() {
    bool found = false;
    each_open_port([&](const port_state& p) {
        found = found || same_file(p.out_fd, 2) || same_file(p.in_fd, 2);
    });
    return found;
}

void fossil_service() {
    each_open_port([](port_state& p) {
        // Run by the idle wait: its poll has just looked at the stream.
        if (p.waiting) {
            if (wait_found_quiet(p.in_fd))
                p.in_quiet.note();
            else
                p.in_quiet.clear();
        }
        service(p, true);
    });
}

bool fossil_flush() {
    bool wrote = false;
    each_open_port([&](port_state& p) {
        const int before = queued(p);
        flush_output(p);
        wrote = wrote || queued(p) < before;
    });
    return wrote;
}

std::string fossil_open_error() {
    return open_error;
}

int fossil_output_fd() {
    int fd = -1;
    each_open_port([&](const port_state& p) {
        if (fd < 0 && p.out_open && ((queued(p) > 0 && !p.held) || !p.reply.empty())) fd = p.out_fd;
    });
    return fd;
}

bool fossil_modem_lines() {
    bool any = false;
    each_open_port([&](const port_state& p) { any = any || (p.in_open && p.modem_lines); });
    return any;
}

}  // namespace pc
