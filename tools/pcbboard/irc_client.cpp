/*
 * Keeps one link to an IRC server, over plain TCP or TLS, for relaying one channel. The state
 * lives in irc_client: its phase moves from waiting through connecting, handshake (with TLS),
 * registering and joining to joined, and lose() takes it back to waiting. The owner calls
 * irc_client_start, then polls the socket with what irc_client_poll_events and irc_client_wait_ms
 * ask for and passes the result to irc_client_service, which reads, runs the timers and writes.
 * Received bytes pass through take_bytes, take_line and handle, which queue answers in c.out and
 * reports in c.events. Text to say waits in c.pacer until the channel is joined.
 */
#include "pcbboard/irc_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pcbboard/irc_line.h"

#ifdef PCBBOARD_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

namespace pcbboard {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A line longer than this is no line a server sends (512, and 8191 of IRCv3 tags): it is
// dropped whole.
constexpr size_t received_line_max = 8192 + 512;
// Hostile lines logged on one connection; the rest are counted in one more line.
constexpr int bad_lines_logged_max = 10;
// Successive losses wait 1, 2, 4, 8, 16 and 32 s, then 60 s each time, since 64 is cut to
// backoff_most.
constexpr milliseconds backoff_first{1000};
constexpr milliseconds backoff_most{60000};
// A link that stayed up this long was a good one: the next loss waits the least again.
constexpr seconds good_link{30};
constexpr seconds version_reply_every{10};
// Also the wait after a PART of our own nick.
constexpr seconds rejoin_after_kick{5};
// The host part of a prefix, at most, while the server has not shown the real one.
constexpr size_t host_guess = 63;

// Stands for "no timer set": a test of now against it stays false, and ms_until turns it into -1.
// Nothing may be added to it, since it is already the largest time.
irc_time never() {
    return irc_time::max();
}

// Gives a timeout in poll's terms: -1 waits without limit, 0 means already due. The rest is
// rounded up, so 0.4 ms left gives 1; rounded down it would give 0 and the caller would spin until
// the time came.
int ms_until(irc_time when, irc_time now) {
    if (when == never()) return -1;
    if (when <= now) return 0;
    auto ms = std::chrono::ceil<milliseconds>(when - now).count();
    // Capped at 2^30 ms, about 12 days, so that the value fits an int; waking early does no harm,
    // as the timers compare times again.
    return int(std::min<long long>(ms, 1 << 30));
}

void log_line(irc_client& c, const std::string& text) {
    if (c.log) c.log(text);
}

// A hostile or broken line: logged, up to a limit per connection.
void log_bad(irc_client& c, const std::string& text) {
    // Counts 0 to 9 log the line itself, count 10 logs the closing notice, and later ones are
    // silent. register_client sets the count back to 0.
    if (c.bad_lines_logged < bad_lines_logged_max)
        log_line(c, text);
    else if (c.bad_lines_logged == bad_lines_logged_max)
        log_line(c, "more bad lines from the server; not logged until the next connection");
    ++c.bad_lines_logged;
}

// Standard base64 with padding, for the SASL payload: three bytes make 24 bits, cut from the top
// into four digits, so "Man" gives "TWFu".
std::string base64(std::string_view in) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size, because size - 2 would wrap round for an input of fewer than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += digits[v >> k & 63];
    }
    // One byte left over fills two digits, the second padded with zero bits: "M" gives "TQ==". Two
    // left over fill three: "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// ---- the socket and TLS ----

#ifdef PCBBOARD_TLS
SSL_CTX* tls_context(irc_client& c) {
    // One context per CA choice for the life of the process: the settings never change.
    static SSL_CTX* ctx = nullptr;
    // The first call builds the context from its client's settings; later calls get that same one.
    if (ctx) return ctx;
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Makes the handshake fail when the server's certificate chain does not verify. The check of
    // the host's name is set for each connection in start_handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const bool loaded =
        c.settings.ca_file.empty()
            ? SSL_CTX_set_default_verify_paths(ctx) == 1
            : SSL_CTX_load_verify_locations(ctx, c.settings.ca_file.c_str(), nullptr) == 1;
    // A failed load is logged and the context still returned; a server whose root certificate was
    // not loaded is then refused in the handshake, with the reason logged there.
    if (!loaded)
        log_line(c, c.settings.ca_file.empty()
                        ? std::string("TLS: cannot load the system's certificate store")
                        : "TLS: cannot load the CA file " + c.settings.ca_file);
    return ctx;
}

// Takes the oldest error of OpenSSL's queue for this thread and empties the rest, so that no old
// error colours the judgement of a later call.
std::string tls_error_text() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "no detail";
    char b[256];
    ERR_error_string_n(e, b, sizeof b);
    return b;
}
#endif

// Drops what belongs to one connection, including lines in c.out that had not left. The pacer's
// queue and the events are not touched, so text still waiting there outlives the loss. Calling it
// with nothing open is harmless.
void close_connection(irc_client& c) {
#ifdef PCBBOARD_TLS
    // The TLS object goes before the descriptor it was set to use.
    if (c.tls) {
        SSL_free(static_cast<SSL*>(c.tls));
        c.tls = nullptr;
    }
#endif
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.in.clear();
    c.out.clear();
    c.discarding = false;
    c.tls_wants_write = false;
    c.members.clear();
    c.names.clear();
    c.caps.clear();
}

// Ends the connection and plans the next one after the backoff, which grows.
void lose(irc_client& c, irc_time now, const std::string& why) {
    // Read before the phase is overwritten below; both the backoff and the unlinked event depend
    // on it.
    const bool was_joined = c.phase == irc_phase::joined;
    log_line(c, "IRC: " + why);
    // A link lost sooner after joining keeps the grown wait, so a server that drops us right after
    // each JOIN is not called every second.
    if (was_joined && now - c.joined_at >= good_link) c.backoff = backoff_first;
    close_connection(c);
    c.phase = irc_phase::waiting;
    c.next_attempt = now + c.backoff;
    log_line(c, "IRC: connecting again in " + std::to_string(c.backoff.count() / 1000) + " s");
    // Doubled only after use: the wait just planned and logged is the old value.
    c.backoff = std::min(backoff_most, c.backoff * 2);
    // Only a loss from the joined phase is reported as an event; an attempt that never reached the
    // channel is just logged.
    if (was_joined) c.events.push_back({irc_event_kind::unlinked, "", why});
}

// Queues a line that leaves ahead of the channel's (registration, PONG, JOIN, QUIT).
void send_now(irc_client& c, const std::string& line) {
    // Only queues; flush does the writing. With no connection the line is dropped, since it would
    // mean nothing to the next one. The line must already carry its line end.
    if (c.fd >= 0) c.out += line;
}

// Starts the IRC conversation once TCP, or TLS over it, is up. What an earlier connection left
// behind is reset: the nick goes back to the one asked for, and the prefix, unknown again until
// our JOIN comes back, is emptied.
void register_client(irc_client& c, irc_time now) {
    c.phase = irc_phase::registering;
    c.deadline = now + c.settings.timeout;
    c.last_heard = now;
    c.nick = c.settings.nick;
    c.nick_tries = 0;
    c.prefix.clear();
    c.bad_lines_logged = 0;
    // Sent first, because CAP LS makes the server hold the registration open until CAP END.
    // Without it the welcome could come before the SASL login. Each way out of the login therefore
    // has to send CAP END.
    if (!c.settings.sasl_account.empty()) send_now(c, irc_line_format("CAP", {"LS", "302"}));
    // PASS has to reach the server before NICK and USER complete the registration.
    if (!c.settings.server_password.empty())
        send_now(c, irc_line_format("PASS", {c.settings.server_password}));
    send_now(c, irc_line_format("NICK", {c.nick}));
    send_now(c, irc_line_format("USER", {c.settings.user, "0", "*", c.settings.realname}));
}

// Prepares TLS on the connected socket without exchanging anything yet. On failure lose() has
// already changed the phase, so the caller looks at c.phase before going on.
void start_handshake(irc_client& c, irc_time now) {
#ifdef PCBBOARD_TLS
    SSL_CTX* ctx = tls_context(c);
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) {
        lose(c, now, "TLS: cannot start: " + tls_error_text());
        return;
    }
    c.tls = ssl;
    SSL_set_fd(ssl, c.fd);
    // flush retries a write after c.out may have grown and moved in memory, which OpenSSL refuses
    // without the moving-buffer mode. With partial writes SSL_write may report fewer bytes than
    // given, and flush erases just those.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const std::string& host = c.settings.host;
    in6_addr a6;
    in_addr a4;
    const bool literal =
        inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
    // An address is checked against the certificate's IP entries and no server name is sent, as
    // that TLS extension carries host names only.
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        // The first call tells the server which certificate to present; the second makes
        // verification compare it with the host. Without the second, a valid certificate for some
        // other host would be accepted.
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    c.phase = irc_phase::handshake;
#else
    lose(c, now, "this build has no TLS");
#endif
}

// The handshake's next step; registers once it is done.
void continue_handshake(irc_client& c, irc_time now) {
#ifdef PCBBOARD_TLS
    SSL* ssl = static_cast<SSL*>(c.tls);
    // SSL_get_error also looks at the error queue, so it must be empty before each TLS call whose
    // result is judged.
    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc == 1) {
        register_client(c, now);
        return;
    }
    const int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // Makes irc_client_poll_events ask for POLLOUT when TLS needs to write, and stops it
        // asking once TLS waits for input.
        c.tls_wants_write = e == SSL_ERROR_WANT_WRITE;
        return;
    }
    // Asked for first, because a certificate problem has a far more useful reason than the general
    // handshake error.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        lose(c, now,
             "TLS: the certificate of " + c.settings.host +
                 " is not accepted: " + X509_verify_cert_error_string(verify));
    else
        lose(c, now, "TLS handshake with " + c.settings.host + " failed: " + tls_error_text());
#else
    lose(c, now, "this build has no TLS");
#endif
}

// Tries the next address of this attempt; after the last, the attempt has failed.
void connect_next(irc_client& c, irc_time now, const std::string& why_last) {
    // The index lives in the client and moves on before the try, so a later call, after a refusal
    // or a timeout, continues with the following address. One whose socket cannot be made is
    // skipped.
    while (c.address_index < c.addresses.size()) {
        const std::string& packed = c.addresses[c.address_index++];
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(packed.data());
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A non-blocking connect normally reports EINPROGRESS. An immediate success takes the same
        // path: the socket polls writable at once and connect_done does the rest.
        if (connect(fd, sa, socklen_t(packed.size())) == 0 || errno == EINPROGRESS) {
            c.fd = fd;
            c.phase = irc_phase::connecting;
            // Each address gets the full timeout: with three addresses and 30 s, an attempt can
            // last 90 s.
            c.deadline = now + c.settings.timeout;
            return;
        }
        close(fd);
    }
    lose(c, now, why_last);
}

// Looks the host up afresh on each attempt, so a changed address is found at the next
// reconnection, then tries the results in the resolver's order.
void begin_attempt(irc_client& c, irc_time now) {
    const irc_settings& s = c.settings;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(s.port);
    const int rc = getaddrinfo(s.host.c_str(), port.c_str(), &hints, &found);
    c.addresses.clear();
    c.address_index = 0;
    if (rc != 0) {
        lose(c, now, "cannot find " + s.host + ": " + gai_strerror(rc));
        return;
    }
    // Copied as raw bytes because the resolver's list is freed next, while the later addresses are
    // tried in calls still to come.
    for (addrinfo* a = found; a; a = a->ai_next)
        c.addresses.emplace_back(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen);
    freeaddrinfo(found);
    connect_next(c, now, "cannot connect to " + s.host + ":" + port);
}

// ---- reading and writing ----

void flush(irc_client& c, irc_time now) {
    // Writes until c.out is empty or the socket takes no more. What remains stays at the front of
    // c.out, and being non-empty makes irc_client_poll_events ask for POLLOUT.
    while (!c.out.empty() && c.fd >= 0) {
        ssize_t n;
#ifdef PCBBOARD_TLS
        if (c.tls) {
            ERR_clear_error();
            SSL* ssl = static_cast<SSL*>(c.tls);
            // At most one TLS record's worth at a time. OpenSSL wants a retried write to be no
            // shorter than the first try, which holds because c.out only grows between the two.
            const int rc = SSL_write(ssl, c.out.data(), int(std::min<size_t>(c.out.size(), 16384)));
            if (rc <= 0) {
                const int e = SSL_get_error(ssl, rc);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                    c.tls_wants_write = e == SSL_ERROR_WANT_WRITE;
                    return;
                }
                lose(c, now, "TLS write failed: " + tls_error_text());
                return;
            }
            n = rc;
        } else
#endif
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error handled below,
            // instead of a SIGPIPE that would by default end the process.
            n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                lose(c, now, std::string("write failed: ") + std::strerror(errno));
                return;
            }
        }
        c.out.erase(0, size_t(n));
    }
}

bool own_nick(const irc_client& c, std::string_view nick) {
    return irc_same_name(nick, c.nick);
}

bool our_channel(const irc_client& c, std::string_view target) {
    return irc_same_name(target, c.settings.channel);
}

void forget_member(irc_client& c, std::string_view nick) {
    auto at = std::find_if(c.members.begin(), c.members.end(),
                           [&](const std::string& m) { return irc_same_name(m, nick); });
    if (at != c.members.end()) c.members.erase(at);
}

bool is_member(const irc_client& c, std::string_view nick) {
    return std::any_of(c.members.begin(), c.members.end(),
                       [&](const std::string& m) { return irc_same_name(m, nick); });
}

// The count leaves out our own nick, which is never put into c.members.
void users_changed(irc_client& c) {
    c.events.push_back({irc_event_kind::users, "", std::to_string(c.members.size())});
}

// A nick for the next try after one was refused: the nick asked for with _ , then with
// a number, within the 9 characters every server allows.
std::string next_nick(const irc_client& c) {
    // handle has already raised nick_tries, so for "relay" the tries are relay_, relay2, relay3.
    // From the second on, a long nick is cut to make room: "boardrelay" gives boardrel2, and at
    // the tenth boardre10. Starting from the configured nick keeps suffixes from piling up.
    std::string suffix = c.nick_tries == 1 ? "_" : std::to_string(c.nick_tries);
    std::string base = c.settings.nick;
    if (base.size() + suffix.size() > 9 && c.nick_tries > 1)
        base = base.substr(0, 9 - std::min<size_t>(9, suffix.size()));
    return base + suffix;
}

// The PLAIN message is the identity to act as, a NUL, the identity logging in, a NUL and the
// password; the account serves as both identities. The NULs are appended as characters, since a
// string literal would end at them.
void send_sasl_payload(irc_client& c) {
    const irc_settings& s = c.settings;
    std::string plain = s.sasl_account;
    plain += '\0';
    plain += s.sasl_account;
    plain += '\0';
    plain += s.sasl_password;
    const std::string encoded = base64(plain);
    // In pieces of 400; a last piece of exactly 400 is followed by "+".
    for (size_t i = 0; i < encoded.size(); i += 400)
        send_now(c, "AUTHENTICATE " + encoded.substr(i, 400) + "\r\n");
    // For example, 300 bytes encode to exactly 400 characters, so the "+" line follows; without it
    // the server would wait for another piece.
    if (encoded.size() % 400 == 0) send_now(c, "AUTHENTICATE +\r\n");
}

void caps_offered(irc_client& c, const irc_message& m) {
    // "CAP * LS * :a b" continues the list; "CAP * LS :a b" ends it.
    const bool more = m.param(2) == "*" && m.param_count >= 4;
    // The added blank keeps the last name of one line apart from the first of the next.
    c.caps += std::string(more ? m.param(3) : m.param(2)) + " ";
    if (more) return;
    bool sasl = false;
    size_t at = 0;
    while (at < c.caps.size()) {
        size_t end = c.caps.find(' ', at);
        std::string_view cap = std::string_view(c.caps).substr(at, end - at);
        if (cap == "sasl") sasl = true;
        if (cap.substr(0, 5) == "sasl=") {
            std::string_view mechs = cap.substr(5);
            // With commas at both ends a search for ",PLAIN," finds whole names only:
            // "PLAIN,EXTERNAL" matches, a longer name that merely contains PLAIN does not. A bare
            // "sasl" lists no mechanisms, so PLAIN is simply tried.
            std::string listed(1, ',');
            listed.append(mechs).append(1, ',');
            sasl = listed.find(",PLAIN,") != std::string::npos;
        }
        at = end == std::string::npos ? end : end + 1;
    }
    c.caps.clear();
    if (sasl) {
        // No CAP END here: it follows when the login succeeds or fails, or when the request is
        // refused.
        send_now(c, irc_line_format("CAP", {"REQ", "sasl"}));
    } else {
        log_line(c, "IRC: the server offers no SASL PLAIN: registering without logging in");
        // Without this the server would keep holding the registration until our deadline passed.
        send_now(c, irc_line_format("CAP", {"END"}));
    }
}

// Turns a PRIVMSG or NOTICE into an event for the owner, or answers a CTCP request. handle calls
// it only while joined.
void channel_text(irc_client& c, irc_time now, const irc_message& m, bool notice) {
    const std::string_view from = irc_prefix_nick(m.prefix);
    const std::string_view text = m.param(1);
    std::string_view ctcp, args;
    if (irc_ctcp_parse(text, ctcp, args)) {
        if (notice) return;  // CTCP replies are nobody's business here
        if (ctcp == "ACTION") {
            if (our_channel(c, m.param(0)))
                c.events.push_back({irc_event_kind::action, std::string(from), std::string(args)});
            return;
        }
        // VERSION is answered, at most once in a while however many ask; the rest of
        // CTCP (PING, TIME, DCC, ...) is not.
        if (ctcp == "VERSION" && !from.empty() &&
            now - c.last_version_reply >= version_reply_every) {
            c.last_version_reply = now;
            // A NOTICE, because by IRC custom programs do not answer one automatically, so two of
            // them cannot keep replying to each other. It goes straight to c.out, past the pacer.
            send_now(c, irc_line_format(
                            "NOTICE", {from, "\x01VERSION " + c.settings.version_reply + "\x01"}));
        }
        return;
    }
    if (!our_channel(c, m.param(0))) return;  // private messages: the relay speaks for nobody
    c.events.push_back({notice ? irc_event_kind::notice : irc_event_kind::message,
                        std::string(from), std::string(text)});
}

// Acts on one parsed message; a command that matches no branch is ignored. It only changes state
// and queues lines and events: nothing is written here, and the connection is not closed here
// either.
void handle(irc_client& c, irc_time now, const irc_message& m) {
    const std::string_view cmd = m.command;
    const std::string_view from = irc_prefix_nick(m.prefix);
    if (cmd == "PING") {
        send_now(c, irc_line_format("PONG", {m.param(0)}));
        return;
    }
    if (cmd == "PONG") return;
    if (cmd == "ERROR") {
        // Only logged, as the server closes the connection after an ERROR and read_from_server
        // then ends it.
        log_line(c, "IRC: the server says: " + std::string(m.param(0)));
        return;
    }
    if (cmd == "CAP") {
        const std::string_view sub = m.param(1);
        if (sub == "LS") caps_offered(c, m);
        // SASL is the only capability ever requested, so an ACK can only be for it.
        if (sub == "ACK") send_now(c, irc_line_format("AUTHENTICATE", {"PLAIN"}));
        if (sub == "NAK") {
            log_line(c, "IRC: the server refused SASL: registering without logging in");
            send_now(c, irc_line_format("CAP", {"END"}));
        }
        return;
    }
    if (cmd == "AUTHENTICATE") {
        if (m.param(0) == "+") send_sasl_payload(c);
        return;
    }
    if (cmd == "903") {
        log_line(c, "IRC: logged in as " + c.settings.sasl_account);
        send_now(c, irc_line_format("CAP", {"END"}));
        return;
    }
    if (cmd == "902" || cmd == "904" || cmd == "905" || cmd == "906" || cmd == "908") {
        if (cmd == "908") return;  // the list of mechanisms; 904 follows
        log_line(c, "IRC: SASL login as " + c.settings.sasl_account + " refused (" +
                        std::string(cmd) + " " + std::string(m.param(m.param_count - 1)) +
                        "): registering without it");
        send_now(c, irc_line_format("CAP", {"END"}));
        return;
    }
    if (cmd == "001") {
        // The server may have shortened or changed the nick. Its welcome gives the real one, which
        // own_nick needs to recognise our own JOIN.
        if (!m.param(0).empty()) c.nick = std::string(m.param(0));
        log_line(c, "IRC: registered as " + c.nick + "; joining " + c.settings.channel);
        c.phase = irc_phase::joining;
        c.rejoin_at = now + c.settings.timeout;  // should the server not answer the JOIN
        send_now(c, irc_line_format("JOIN", {c.settings.channel}));
        return;
    }
    if ((cmd == "433" || cmd == "432" || cmd == "436" || cmd == "437") &&
        c.phase == irc_phase::registering) {
        // Outside registration these replies are ignored, since no other nick is asked for then.
        // Registration's deadline is not extended by further tries.
        ++c.nick_tries;
        const std::string refused = c.nick;
        c.nick = next_nick(c);
        log_line(c, "IRC: the nick " + refused + " is refused (" + std::string(cmd) + "); trying " +
                        c.nick);
        send_now(c, irc_line_format("NICK", {c.nick}));
        return;
    }
    if ((cmd == "403" || cmd == "405" || cmd == "471" || cmd == "473" || cmd == "474" ||
         cmd == "475" || cmd == "477") &&
        our_channel(c, m.param(1))) {
        log_line(c, "IRC: cannot join " + c.settings.channel + ": " +
                        std::string(m.param(m.param_count - 1)) + "; trying again later");
        // The link stays up; run_timers sends the JOIN again when this time comes.
        c.rejoin_at = now + c.settings.timeout;
        return;
    }
    if (cmd == "353" && our_channel(c, m.param(2))) {
        // The names may come in several lines, gathered in c.names and made the member list only
        // at 366, so c.members is never half a list.
        std::string_view list = m.param(3);
        while (!list.empty()) {
            size_t end = list.find(' ');
            std::string_view name = list.substr(0, end);
            list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
            // A name may carry several status marks: "@+anna" becomes "anna".
            while (!name.empty() &&
                   std::string_view("@+%~&!").find(name.front()) != std::string_view::npos)
                name.remove_prefix(1);
            if (!name.empty() && !own_nick(c, name)) c.names.emplace_back(name);
        }
        return;
    }
    if (cmd == "366" && our_channel(c, m.param(1))) {
        c.members = std::move(c.names);
        c.names.clear();
        users_changed(c);
        return;
    }
    if (cmd == "JOIN" && our_channel(c, m.param(0))) {
        if (own_nick(c, from)) {
            // Our nick!user@host as others see it, which irc_client_say uses to work out how much
            // text fits in a line.
            c.prefix = std::string(m.prefix);
            c.phase = irc_phase::joined;
            c.joined_at = now;
            // Calls off the repeat that was planned in case the JOIN went unanswered.
            c.rejoin_at = never();
            c.members.clear();
            pacer_restart(c.pacer, now);
            log_line(c, "IRC: in " + c.settings.channel + " as " + c.nick);
            // Carries the nick in use and the number of lines still waiting in the pacer, which
            // may be left from before a lost link.
            c.events.push_back(
                {irc_event_kind::linked, c.nick, std::to_string(c.pacer.queue.size())});
        } else if (!is_member(c, from)) {
            // A JOIN by a nick already listed gets no second entry and no event, so the count
            // stays right.
            c.members.emplace_back(from);
            c.events.push_back({irc_event_kind::joined, std::string(from), ""});
            users_changed(c);
        }
        return;
    }
    if (cmd == "PART" && our_channel(c, m.param(0))) {
        if (own_nick(c, from)) {
            // No PART is ever sent here, so this one was made by the server. It is handled like a
            // kick: the JOIN is sent again five seconds later.
            c.phase = irc_phase::joining;
            c.rejoin_at = now + rejoin_after_kick;
            return;
        }
        forget_member(c, from);
        c.events.push_back({irc_event_kind::parted, std::string(from), std::string(m.param(1))});
        users_changed(c);
        return;
    }
    if (cmd == "KICK" && our_channel(c, m.param(0))) {
        const std::string_view victim = m.param(1);
        // Gives texts such as "by anna: flooding", or "by anna" when no reason came.
        std::string why = "by " + std::string(from);
        if (!m.param(2).empty()) why += ": " + std::string(m.param(2));
        if (own_nick(c, victim)) {
            log_line(c,
                     "IRC: kicked from " + c.settings.channel + " " + why + "; joining again soon");
            c.phase = irc_phase::joining;
            c.rejoin_at = now + rejoin_after_kick;
            c.members.clear();
            users_changed(c);
            return;
        }
        forget_member(c, victim);
        c.events.push_back({irc_event_kind::kicked, std::string(victim), why});
        users_changed(c);
        return;
    }
    if (cmd == "QUIT") {
        // A QUIT names no channel, so only the member list tells whether it concerns ours.
        if (!is_member(c, from)) return;
        forget_member(c, from);
        c.events.push_back({irc_event_kind::quit, std::string(from), std::string(m.param(0))});
        users_changed(c);
        return;
    }
    if (cmd == "NICK") {
        const std::string_view to = m.param(0);
        if (own_nick(c, from)) {
            c.nick = std::string(to);
            // The nick is part of the prefix and its length affects the room for text:
            // "relay!~u@host" becomes "gate!~u@host" for the new nick "gate".
            const size_t bang = c.prefix.find('!');
            if (bang != std::string::npos) c.prefix = c.nick + c.prefix.substr(bang);
            return;
        }
        if (!is_member(c, from)) return;
        // The number of members stays the same, so no users event is sent.
        forget_member(c, from);
        c.members.emplace_back(to);
        c.events.push_back({irc_event_kind::renamed, std::string(from), std::string(to)});
        return;
    }
    if (cmd == "PRIVMSG" || cmd == "NOTICE") {
        if (c.phase != irc_phase::joined) return;
        channel_text(c, now, m, cmd == "NOTICE");
        return;
    }
}

// One received line, without its line end.
void take_line(irc_client& c, irc_time now, std::string line) {
    if (line.find('\0') != std::string::npos) {
        log_bad(c, "IRC: a line with NUL bytes from the server (they are dropped)");
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    }
    irc_message m;
    if (!irc_line_parse(line, m)) {
        // Empty lines and lines of blanks are passed over without using up the log limit.
        if (line.find_first_not_of(' ') != std::string::npos)
            log_bad(c, "IRC: a line that is no message from the server (" +
                           std::to_string(line.size()) + " bytes)");
        return;
    }
    handle(c, now, m);
}

// Cuts the received stream into lines. A line may arrive over several reads, so its beginning
// waits in c.in.
void take_bytes(irc_client& c, irc_time now, const char* data, size_t n) {
    // Any bytes prove the link alive, not just a PONG, so the silence timer starts again and a new
    // PING may be sent later.
    c.last_heard = now;
    c.ping_sent = false;
    std::string_view rest(data, n);
    while (!rest.empty() && c.fd >= 0) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            if (!c.discarding) c.in.append(rest);
            if (c.in.size() > received_line_max) {
                log_bad(c, "IRC: a line of more than " + std::to_string(received_line_max) +
                               " bytes from the server (dropped)");
                c.in.clear();
                // From here on everything up to the next line end is thrown away, so c.in cannot
                // grow without bound and the tail of the long line is not taken for a message.
                c.discarding = true;
            }
            return;
        }
        if (c.discarding) {
            c.discarding = false;
        } else {
            c.in.append(rest.substr(0, end));
            if (c.in.size() > received_line_max) {
                log_bad(c, "IRC: a line of " + std::to_string(c.in.size()) +
                               " bytes from the server (dropped)");
            } else {
                // Lines should end in CR LF, but one ending in LF alone is taken as well.
                if (!c.in.empty() && c.in.back() == '\r') c.in.pop_back();
                take_line(c, now, std::move(c.in));
            }
            // Also needed after the move above, which leaves the string in an unspecified state.
            c.in.clear();
        }
        rest.remove_prefix(end + 1);
    }
}

void read_from_server(irc_client& c, irc_time now) {
    // With at most 64 rounds of 16 KiB, one call takes up to 1 MiB; a server that sends without
    // pause cannot keep the timers and writes from their turn.
    char buf[16384];
    // Everything there is now: TLS may hold more than the socket shows.
    for (int rounds = 0; rounds < 64 && c.fd >= 0; ++rounds) {
        ssize_t n;
#ifdef PCBBOARD_TLS
        if (c.tls) {
            ERR_clear_error();
            SSL* ssl = static_cast<SSL*>(c.tls);
            const int rc = SSL_read(ssl, buf, sizeof buf);
            if (rc <= 0) {
                const int e = SSL_get_error(ssl, rc);
                if (e == SSL_ERROR_WANT_READ) return;
                if (e == SSL_ERROR_WANT_WRITE) {
                    c.tls_wants_write = true;
                    return;
                }
                // A proper TLS close and a socket that just ended are both treated as the end of
                // the stream, like a recv of 0.
                if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
                    n = 0;
                else {
                    lose(c, now, "TLS read failed: " + tls_error_text());
                    return;
                }
            } else {
                n = rc;
            }
        } else
#endif
        {
            n = recv(c.fd, buf, sizeof buf, 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                lose(c, now, std::string("read failed: ") + std::strerror(errno));
                return;
            }
        }
        if (n == 0) {
            std::string why = "the server closed the connection";
            if (!c.in.empty())
                why +=
                    " in the middle of a line (" + std::to_string(c.in.size()) + " bytes dropped)";
            lose(c, now, why);
            return;
        }
        take_bytes(c, now, buf, size_t(n));
    }
}

// The socket turning writable only says that the connect has ended; SO_ERROR says how.
void connect_done(irc_client& c, irc_time now) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        // Closed here rather than through lose(), which would start the backoff although other
        // addresses may remain.
        close(c.fd);
        c.fd = -1;
        connect_next(c, now,
                     "cannot connect to " + c.settings.host + ":" +
                         std::to_string(c.settings.port) + ": " + std::strerror(err));
        return;
    }
    if (c.settings.tls) {
        start_handshake(c, now);
        // The client speaks first in TLS, so the first step is taken at once; waiting for input
        // before it would last until the deadline.
        if (c.phase == irc_phase::handshake) continue_handshake(c, now);
    } else {
        register_client(c, now);
    }
}

// Does what has come due in the current phase. irc_client_wait_ms works out the same times for the
// owner's poll, so a timer added here has to be counted there too, or it fires late.
void run_timers(irc_client& c, irc_time now) {
    switch (c.phase) {
        case irc_phase::waiting:
            if (now >= c.next_attempt) begin_attempt(c, now);
            return;
        case irc_phase::connecting:
            if (now >= c.deadline) {
                // Only this address has run out of time; connect_next goes on with the next one,
                // or ends the attempt after the last.
                close(c.fd);
                c.fd = -1;
                connect_next(c, now,
                             "no connection to " + c.settings.host + " within " +
                                 std::to_string(c.settings.timeout.count()) + " s");
            }
            return;
        case irc_phase::handshake:
            if (now >= c.deadline)
                lose(
                    c, now,
                    "no TLS handshake within " + std::to_string(c.settings.timeout.count()) + " s");
            return;
        case irc_phase::registering:
            if (now >= c.deadline)
                lose(c, now,
                     "the server did not welcome us within " +
                         std::to_string(c.settings.timeout.count()) + " s");
            return;
        case irc_phase::joining:
        case irc_phase::joined:
            if (c.phase == irc_phase::joining && now >= c.rejoin_at) {
                // One JOIN for each planned time; a refusal from the server plans another.
                c.rejoin_at = never();
                send_now(c, irc_line_format("JOIN", {c.settings.channel}));
            }
            // With a timeout of 60 s, a PING goes out after 60 s of silence and the link is given
            // up after 120 s. ping_sent keeps it to one PING until something is heard.
            if (now >= c.last_heard + 2 * c.settings.timeout) {
                lose(c, now,
                     "the server has been silent for " +
                         std::to_string(2 * c.settings.timeout.count()) + " s");
            } else if (!c.ping_sent && now >= c.last_heard + c.settings.timeout) {
                c.ping_sent = true;
                send_now(c, irc_line_format("PING", {"quorvil"}));
            }
            return;
    }
}

}  // namespace

// Decided when the program is built. Without TLS, settings that ask for it make every attempt end
// in lose() once TCP is connected.
bool irc_tls_available() {
#ifdef PCBBOARD_TLS
    return true;
#else
    return false;
#endif
}

void irc_client_start(irc_client& c, irc_time now) {
    c.phase = irc_phase::waiting;
    c.next_attempt = now;
    c.rejoin_at = never();
    c.backoff = backoff_first;
    // Set back by a full interval, so that the first VERSION request is answered at once.
    c.last_version_reply = now - version_reply_every;
    pacer_restart(c.pacer, now);
    // The first attempt is already due, so the lookup and the first connect happen within this
    // call.
    run_timers(c, now);
}

short irc_client_poll_events(const irc_client& c) {
    if (c.fd < 0) return 0;
    short events = POLLIN;
    // A connect in progress shows its end as writable. Otherwise POLLOUT is asked for only when
    // something waits to be written, as an idle socket is writable all the time and poll would
    // return at once.
    if (c.phase == irc_phase::connecting || c.tls_wants_write || !c.out.empty()) events |= POLLOUT;
    return events;
}

int irc_client_wait_ms(const irc_client& c, irc_time now) {
    irc_time when = never();
    switch (c.phase) {
        case irc_phase::waiting:
            when = c.next_attempt;
            break;
        case irc_phase::connecting:
        case irc_phase::handshake:
        case irc_phase::registering:
            when = c.deadline;
            break;
        case irc_phase::joining:
        case irc_phase::joined:
            // The next thing due is the PING after one timeout or, once that is sent, giving up
            // after two.
            when = c.last_heard + (c.ping_sent ? 2 : 1) * c.settings.timeout;
            if (c.phase == irc_phase::joining) when = std::min(when, c.rejoin_at);
            break;
    }
    int ms = ms_until(when, now);
    if (c.phase == irc_phase::joined) {
        // The pacer counts only while joined, as irc_client_service takes no lines from it before
        // that. A negative value on either side means no limit.
        const int paced = pacer_wait_ms(c.pacer, now);
        if (paced >= 0 && (ms < 0 || paced < ms)) ms = paced;
    }
    return ms;
}

// To be called after every poll, also when it timed out and revents is 0, since the timers and the
// paced lines move only here.
void irc_client_service(irc_client& c, short revents, irc_time now) {
    if (c.fd >= 0 && revents) {
        if (c.phase == irc_phase::connecting) {
            // A failed connect may show as an error or a hang-up rather than as writable;
            // connect_done sorts out which it was.
            if (revents & (POLLOUT | POLLERR | POLLHUP)) connect_done(c, now);
        } else if (c.phase == irc_phase::handshake) {
            continue_handshake(c, now);
        } else if (revents & (POLLIN | POLLHUP | POLLERR) ||
                   (revents & POLLOUT && c.tls_wants_write)) {
            // A TLS read that had to write first is tried again once it can.
            c.tls_wants_write = false;
            read_from_server(c, now);
        }
    }
    // After the reading, so that bytes that have just arrived count before the server is judged
    // silent.
    run_timers(c, now);
    if (c.phase == irc_phase::joined)
        while (auto line = pacer_take(c.pacer, now))
            send_now(c, *line);
    // Held back until the connection is ready to carry IRC lines; while waiting there is no socket
    // and flush does nothing.
    if (c.phase != irc_phase::connecting && c.phase != irc_phase::handshake) flush(c, now);
}

// Cuts the text into lines that still fit once the server puts our prefix in front, and queues
// them in the pacer. It works without a link too: the lines then wait for the next join. False
// means that at least one piece was not accepted.
bool irc_client_say(irc_client& c, std::string_view text) {
    std::string prefix = c.prefix;
    // The prefix is unknown until our JOIN comes back, so a long host is assumed; a piece queued
    // early is then rather too short than cut off by the server.
    if (prefix.empty())
        prefix = c.settings.nick + "!~" + c.settings.user + "@" + std::string(host_guess, 'h');
    // Room for a nick a little longer than the one asked for, should the server give one.
    if (c.prefix.empty()) prefix += "__";
    const size_t room = irc_text_room(prefix, "PRIVMSG", c.settings.channel);
    // pacer_push stands before "&& all" below, so every piece is still offered after one is
    // refused.
    bool all = true;
    for (const std::string& piece : irc_split_text(text, room))
        all = pacer_push(c.pacer, irc_line_format("PRIVMSG", {c.settings.channel, piece})) && all;
    return all;
}

// Ends the link for good, waiting up to a second for the QUIT to leave. A connection that has not
// begun to register is just closed.
void irc_client_stop(irc_client& c, std::string_view reason) {
    if (c.fd >= 0 && (c.phase == irc_phase::registering || c.phase == irc_phase::joining ||
                      c.phase == irc_phase::joined)) {
        send_now(c, irc_line_format("QUIT", {reason}));
        // A moment for the QUIT (and what was queued before it) to leave.
        const irc_time until = irc_clock::now() + milliseconds(1000);
        while (c.fd >= 0 && !c.out.empty()) {
            const irc_time now = irc_clock::now();
            if (now >= until) break;
            pollfd p{c.fd, POLLOUT, 0};
            // A timeout or a failed poll ends the wait; the connection is closed below either way.
            if (poll(&p, 1, ms_until(until, now)) <= 0) break;
            flush(c, now);
        }
#ifdef PCBBOARD_TLS
        if (c.tls && c.fd >= 0) SSL_shutdown(static_cast<SSL*>(c.tls));
#endif
    }
    close_connection(c);
    c.phase = irc_phase::waiting;
    // Keeps run_timers from connecting again until irc_client_start is called. It also overrides
    // the attempt that lose() plans when a write fails in the loop above.
    c.next_attempt = never();
}

}  // namespace pcbboard
