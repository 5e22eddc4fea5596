// The caller's stream bench: how soon the FOSSIL stand-in sees a hang-up while
// the door idles as the chat does (idle waits of 100 ms, the carrier read after
// each), for each kind of stream a host hands over; and what the telnet and
// UTF-8 codecs cost, alone and under the driver's output path. Prints tables;
// asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/fossil.h"
#include "platform/process.h"
#include "platform/telnet.h"
#include "platform/wait.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Puts the function number in AH and the argument in AL, so function 0Bh with 41h goes in as AX =
// 0B41h. The answer comes back in the same registers.
pc::int14_regs call(uint8_t function, uint8_t al = 0) {
    pc::int14_regs r = {};
    r.ax = uint16_t(function << 8 | al);
    pc::int14(r, nullptr);
    return r;
}

// Function 03h returns the port's status, with carrier detect in bit 7 of AL.
bool carrier() {
    return call(0x03).ax & 0x80;
}

// A stream as a host hands it: the door's descriptor (or -1 for standard
// input and output), and a way for the caller to hang up.
struct line {
    // The value that goes into the environment variable before the driver is initialised.
    std::string name;  // ZULFOSSIL1
    std::function<void()> hang_up;
    std::function<void()> clean_up;
};

// The closures capture the descriptors by value, as they run after this function has returned.
line socket_pair(const char* prefix) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    return {std::string(prefix) + "fd:" + std::to_string(sv[0]), [=] { close(sv[1]); },
            [=] { close(sv[0]); }};
}

line tcp(const char* prefix) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the system picks a free one. getsockname then writes it back into
    // the same address, which connect uses.
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes the connection before accept is called, so one thread can play
    // both sides.
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int s = accept(l, nullptr, nullptr);
    close(l);
    // A reset rather than an orderly end: the caller's machine went away.
    return {std::string(prefix) + "fd:" + std::to_string(s),
            [=] {
                // Lingering switched on with a time of zero makes close send a reset and drop
                // unsent data.
                struct linger lg = {1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                close(c);
            },
            [=] { close(s); }};
}

// Standard input and output as pipes, as a host's "stdio" mode hands them
// over; the caller's writing end closing is the hang-up.
line pipes() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    // Text still buffered for the real output must leave before descriptor 1 becomes a pipe, or
    // the tables would lose it to that pipe.
    std::fflush(stdout);
    const int saved_in = dup(0), saved_out = dup(1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Descriptors 0 and 1 now hold these ends. Without the extra copies, putting the old
    // descriptors back in clean_up closes them for good.
    close(in[0]);
    close(out[1]);
    return {"stdio", [=] { close(in[1]); },
            [=] {
                dup2(saved_in, 0);
                dup2(saved_out, 1);
                close(saved_in);
                close(saved_out);
                close(out[0]);
            }};
}

// The door gets the slave side; closing the master hangs up the terminal.
line terminal() {
    int master, slave;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    return {"fd:" + std::to_string(slave), [=] { close(master); }, [=] { close(slave); }};
}

// Milliseconds from the hang-up to the first carrier read that shows it.
double hang_up_ms(const std::function<line()>& make) {
    line l = make();
    pc::env_set("ZULFOSSIL1", l.name);
    // AX = 1954h is a FOSSIL driver's sign of a successful initialisation. Any other answer ends
    // the run with -1, which the table counts as missed.
    if (call(0x1C).ax != 0x1954) {
        l.clean_up();
        return -1;
    }
    for (int i = 0; i < 3; ++i)
        pc::idle_wait(100);
    const auto t0 = clock_type::now();
    l.hang_up();
    double seen = -1;
    while (ms_since(t0) < 5000) {
        // The carrier is read only after a wait, so the result includes that wait: if the hang-up
        // does not cut it short, about 100 ms.
        pc::idle_wait(100);
        if (!carrier()) {
            seen = ms_since(t0);
            break;
        }
    }
    // The driver lets go of the port before clean_up closes or replaces the descriptors under it.
    call(0x1D);
    l.clean_up();
    return seen;
}

void hang_up_table(int runs) {
    struct kind {
        const char* name;
        std::function<line()> make;
    } kinds[] = {
        {"socket pair", [] { return socket_pair(""); }},
        {"TCP, reset", [] { return tcp(""); }},
        {"TCP telnet", [] { return tcp("telnet:"); }},
        {"pipe", pipes},
        {"pseudo-terminal", terminal},
    };
    std::printf("hang-up seen, idling in 100 ms waits (%d runs)\n", runs);
    std::printf("  %-16s %9s %9s %9s\n", "stream", "median", "max", "missed");
    for (const kind& k : kinds) {
        std::vector<double> t;
        int missed = 0;
        for (int i = 0; i < runs; ++i) {
            const double ms = hang_up_ms(k.make);
            if (ms < 0)
                ++missed;
            else
                t.push_back(ms);
        }
        std::sort(t.begin(), t.end());
        // With an even count this is the upper of the two middle values: of 20 samples, the
        // eleventh. If every run missed, median and max print as 0 and the missed column tells
        // why.
        const double median = t.empty() ? 0 : t[t.size() / 2];
        const double max = t.empty() ? 0 : t.back();
        std::printf("  %-16s %7.2fms %7.2fms %9d\n", k.name, median, max, missed);
    }
}

template <typename F>
double mib_per_s(size_t bytes, F&& f) {
    // 8 MiB in 4 ms gives 8 / 0.004 = 2000 MiB/s.
    const auto t0 = clock_type::now();
    f();
    return double(bytes) / (1 << 20) / (ms_since(t0) / 1000);
}

void codec_table() {
    std::vector<uint8_t> cp437(8 << 20);
    // The factor 131 is odd, so the values do not simply count up yet none is left out, and the
    // second term shifts the pattern by one every 128 bytes: index 1 gives 131, index 128 gives
    // 129.
    for (size_t i = 0; i < cp437.size(); ++i)
        cp437[i] = uint8_t(i * 131 + (i >> 7));
    // Three bytes for each input byte cover the longest case, a CP437 character in UTF-8; telnet
    // at most doubles a byte.
    std::vector<uint8_t> out(cp437.size() * 3);
    size_t n = 0;
    std::printf("codecs on 8 MiB of every byte value\n");
    std::printf("  telnet encode   %8.0f MiB/s\n", mib_per_s(cp437.size(), [&] {
                    n = 0;
                    for (uint8_t c : cp437)
                        n += pc::telnet_encode(c, &out[n]);
                }));
    std::string reply;
    // Copied out because the decoder below writes its result into the same buffer.
    std::vector<uint8_t> wire(out.begin(), out.begin() + long(n));
    std::printf("  telnet decode   %8.0f MiB/s\n", mib_per_s(wire.size(), [&] {
                    pc::telnet_codec t;
                    n = pc::telnet_decode(t, wire.data(), wire.size(), out.data(), reply);
                }));
    std::printf("  UTF-8 encode    %8.0f MiB/s\n", mib_per_s(cp437.size(), [&] {
                    pc::utf8_encoder e;
                    n = 0;
                    for (uint8_t c : cp437)
                        n += pc::utf8_encode(e, c, &out[n]);
                }));
    std::vector<uint8_t> utf8(out.begin(), out.begin() + long(n));
    size_t m = 0;
    // Measured ahead of the printf: that call also prints m, and the order in which arguments are
    // evaluated is not fixed.
    const double decode_rate = mib_per_s(utf8.size(), [&] {
        pc::utf8_decoder d;
        m = 0;
        for (uint8_t b : utf8)
            m += pc::utf8_decode(d, b) >= 0;
    });
    std::printf("  UTF-8 decode    %8.0f MiB/s (%zu bytes in, %zu out)\n", decode_rate, utf8.size(),
                m);
}

// Door bytes through 0Bh to a reader on the other end of a socket pair.
double transmit_mib_per_s(const char* prefix, const char* charset, size_t bytes) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // Set or removed on each call, so the plain and telnet rows do not depend on what the
    // environment held before.
    if (charset)
        pc::env_set("ZULCHARSET", charset);
    else
        pc::env_unset("ZULCHARSET");
    pc::env_set("ZULFOSSIL1", std::string(prefix) + "fd:" + std::to_string(sv[0]));
    call(0x1C);
    // A separate process drains the socket while this one sends; otherwise its buffer would fill
    // and the loop below would never finish.
    const pid_t reader = fork();
    if (reader == 0) {
        // The child must drop its copy of the door's end, or its own read would never see the end
        // of the stream.
        close(sv[0]);
        char buf[65536];
        while (read(sv[1], buf, sizeof buf) > 0) {
        }
        // Leaves without flushing the stdio buffers copied by fork, which would print pending
        // table text twice.
        _exit(0);
    }
    close(sv[1]);
    const double rate = mib_per_s(bytes, [&] {
        // The index moves on only when AX is 1, the byte taken. Otherwise the same byte is offered
        // again after a wait of up to 10 ms.
        for (size_t i = 0; i < bytes;) {
            if (call(0x0B, uint8_t(i * 131)).ax == 1)
                ++i;
            else
                pc::idle_wait(10);
        }
        // Shutting the port is inside the timed part, so whatever time it takes counts towards the
        // rate.
        call(0x1D);
    });
    // This has to come before waitpid: the reader leaves its loop only at the end of the stream.
    close(sv[0]);
    waitpid(reader, nullptr, 0);
    pc::env_unset("ZULCHARSET");
    return rate;
}

void transmit_table() {
    // The rate counts door bytes before any encoding, so the four rows compare directly even where
    // more bytes go over the socket.
    const size_t bytes = 16 << 20;
    std::printf("FOSSIL transmit (0Bh a byte) of 16 MiB to a reader\n");
    std::printf("  plain           %8.1f MiB/s\n", transmit_mib_per_s("", nullptr, bytes));
    std::printf("  telnet          %8.1f MiB/s\n", transmit_mib_per_s("telnet:", nullptr, bytes));
    std::printf("  UTF-8           %8.1f MiB/s\n", transmit_mib_per_s("", "UTF-8", bytes));
    std::printf("  telnet + UTF-8  %8.1f MiB/s\n", transmit_mib_per_s("telnet:", "UTF-8", bytes));
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a stream whose caller has hung up then fails with an error instead of ending the
    // bench.
    signal(SIGPIPE, SIG_IGN);
    // An argument that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    hang_up_table(runs);
    codec_table();
    transmit_table();
    return 0;
}
