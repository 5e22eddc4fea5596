// One IRC connection kept up for the relay: connect (TLS with the certificate and host
// name checked, when asked), register (PASS, SASL PLAIN through CAP, NICK and USER, a new
// nick when the one asked for is taken), join the channel and follow who is in it, answer
// PING, ping a server that has gone quiet, and after any loss connect again with growing
// waits and join again. The relay owns the loop: it polls the client's descriptor with the
// events and time-out the client asks for, hands each wake-up to irc_client_service, and
// takes the events the client queued. Lines to the channel leave at the pacer's pace and
// wait in its queue while the link is down. The client never logs a line it sends, so no
// password reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pcbboard/irc_pacing.h"

namespace pcbboard {

// Whether this build can speak TLS (built with OpenSSL).
bool irc_tls_available();

struct irc_settings {
    std::string host;
    uint16_t port = 6667;
    bool tls = false;
    std::string channel;  // "#name"
    std::string nick;
    std::string user = "quorvil";
    std::string realname = "Quorvil chat relay";
    std::string server_password;  // sent as PASS; empty for none
    std::string sasl_account;     // SASL PLAIN when not empty
    std::string sasl_password;
    std::string ca_file;  // TLS: certificates are checked against this file, not the system's
    // A server silent this long is sent a PING, and given up after as long again; a
    // connection or registration that takes this long is given up.
    std::chrono::seconds timeout{60};
    std::string version_reply = "Quorvil chat relay";  // the answer to CTCP VERSION
};

enum class irc_event_kind {
    linked,    // in the channel (again); text: the lines queued then, which leave now
    unlinked,  // the link that was in the channel is lost; text: why
    message,   // PRIVMSG to the channel; nick, text (as received: formatting and all)
    action,    // CTCP ACTION to the channel ("/me")
    notice,    // NOTICE to the channel
    joined,    // nick joined the channel
    parted,    // nick left it; text: the reason
    quit,      // nick quit IRC; text: the reason
    renamed,   // nick is now text
    kicked,    // nick was kicked; text: "by" nick and reason
    users,     // the number of others in the channel changed (irc_client::members)
};

struct irc_event {
    irc_event_kind kind;
    std::string nick;
    std::string text;
};

enum class irc_phase { waiting, connecting, handshake, registering, joining, joined };

struct irc_client {
    irc_settings settings;
    std::function<void(const std::string&)> log;  // one line, no line end

    irc_phase phase = irc_phase::waiting;
    int fd = -1;
    void* tls = nullptr;  // the connection's SSL, when TLS
    bool tls_wants_write = false;
    std::string in;           // bytes received, not yet a whole line
    bool discarding = false;  // inside a line too long to keep, until its end
    std::string out;          // bytes to send
    send_pacer pacer;         // lines for the channel

    std::string nick;    // the nick in use, or being tried
    int nick_tries = 0;  // nicks refused in this registration
    std::string prefix;  // nick!user@host as the server shows this client; empty until known
    std::vector<std::string> members;  // the others in the channel
    std::vector<std::string> names;    // a NAMES list being received
    std::string caps;                  // a CAP LS list being received

    std::vector<std::string> addresses;  // this attempt's addresses to try, in order
    size_t address_index = 0;
    irc_time next_attempt{};  // waiting: when to connect
    irc_time deadline{};      // connecting, handshake, registering: when to give up
    irc_time joined_at{};
    irc_time rejoin_at{};  // joining: when to send JOIN again (max: not planned)
    irc_time last_heard{};
    bool ping_sent = false;
    std::chrono::milliseconds backoff{1000};
    irc_time last_version_reply{};
    int bad_lines_logged = 0;  // hostile lines logged on this connection
    std::deque<irc_event> events;
};

// Starts the first connection at once.
void irc_client_start(irc_client& c, irc_time now);
// The poll events the client waits for on c.fd (0 without a connection).
short irc_client_poll_events(const irc_client& c);
// Milliseconds until the client has something to do without a wake-up; -1 for never.
int irc_client_wait_ms(const irc_client& c, irc_time now);
// Reads, writes and runs the timers; revents is what poll found on c.fd (0 for none).
void irc_client_service(irc_client& c, short revents, irc_time now);
// Queues text (UTF-8) for the channel, split to fit the line a server relays; false when
// the queue was full and some of it was lost (counted in c.pacer.lost).
bool irc_client_say(irc_client& c, std::string_view text);
// Says QUIT with the reason, waits briefly for it to leave, and closes the connection.
void irc_client_stop(irc_client& c, std::string_view reason);

}  // namespace pcbboard
