// The telnet codec: a small state machine over the received bytes, and the
// option negotiation of RFC 1143 without its queue bit (this end asks for each
// option once, at the start, and never changes its mind while asking).
#include "platform/telnet.h"

#include <cstring>

#include "platform/charset.h"

namespace pc {

namespace {

constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;

// This end performs echo and suppresses go-ahead; the client may suppress its
// go-ahead too. Everything else is refused on both sides.
bool we_may(uint8_t option) {
    return option == telnet_opt_echo || option == telnet_opt_sga;
}
bool he_may(uint8_t option) {
    return option == telnet_opt_sga;
}

void send(std::string& reply, uint8_t verb, uint8_t option) {
    reply += char(telnet_iac);
    reply += char(verb);
    reply += char(option);
}

// A WILL (on) or WONT from the client about an option it would perform.
void his_offer(telnet_codec& t, uint8_t option, bool on, std::string& reply) {
    telnet_q& q = t.him[option];
    switch (q) {
        case telnet_q::no:
            if (!on) break;
            if (he_may(option)) {
                q = telnet_q::yes;
                send(reply, telnet_do, option);
            } else {
                send(reply, telnet_dont, option);
            }
            break;
        case telnet_q::yes:
            if (on) break;
            q = telnet_q::no;
            send(reply, telnet_dont, option);
            break;
        case telnet_q::want_no:
            q = telnet_q::no;  // a WILL here answers our DONT wrongly: the option stays off
            break;
        case telnet_q::want_yes:
            q = on ? telnet_q::yes : telnet_q::no;  // accepted, or refused
            break;
    }
}

// A DO (on) or DONT from the client about an option this end would perform.
void his_request(telnet_codec& t, uint8_t option, bool on, std::string& reply) {
    telnet_q& q = t.us[option];
    switch (q) {
        case telnet_q::no:
            if (!on) break;
            if (we_may(option)) {
                q = telnet_q::yes;
                send(reply, telnet_will, option);
            } else {
                send(reply, telnet_wont, option);
            }
            break;
        case telnet_q::yes:
            if (on) break;
            q = telnet_q::no;
            send(reply, telnet_wont, option);
            break;
        case telnet_q::want_no:
            q = telnet_q::no;
            break;
        case telnet_q::want_yes:
            q = on ? telnet_q::yes : telnet_q::no;
            break;
    }
}

}  // namespace

void telnet_start(telnet_codec& t, std::string& reply) {
    for (uint8_t option : {telnet_opt_echo, telnet_opt_sga}) {
        if (t.us[option] != telnet_q::no) continue;
        t.us[option] = telnet_q::want_yes;
        send(reply, telnet_will, option);
    }
    if (t.him[telnet_opt_sga] == telnet_q::no) {
        t.him[telnet_opt_sga] = telnet_q::want_yes;
        send(reply, telnet_do, telnet_opt_sga);
    }
}

size_t telnet_decode(telnet_codec& t, const uint8_t* in, size_t n, uint8_t* out,
                     std::string& reply) {
    using st = telnet_codec::in_state;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        // Data between commands, not just after a CR: printable ASCII is itself,
        // and a run of it moves at once.
        if (t.state == st::data && !t.after_cr) {
            const size_t plain = byte_run_within<0x20, 0x7E>(in + i, n - i);
            std::memmove(out + m, in + i, plain);
            m += plain;
            i += plain;
            if (i == n) break;
        }
        const uint8_t c = in[i];
        switch (t.state) {
            case st::data:
                if (c == telnet_iac) {
                    t.state = st::iac;
                } else if (t.after_cr && (c == 0 || c == lf)) {
                    t.after_cr = false;
                } else {
                    t.after_cr = c == cr;
                    out[m++] = c;
                }
                break;
            case st::iac:
                if (c == telnet_iac) {
                    t.after_cr = false;
                    out[m++] = c;
                    t.state = st::data;
                } else if (c >= telnet_will) {
                    t.verb = c;
                    t.state = st::option;
                } else if (c == telnet_sb) {
                    t.state = st::sb;
                } else {
                    t.state = st::data;  // NOP, data mark, break, go-ahead and the rest
                }
                break;
            case st::option:
                if (t.verb == telnet_will || t.verb == telnet_wont)
                    his_offer(t, c, t.verb == telnet_will, reply);
                else
                    his_request(t, c, t.verb == telnet_do, reply);
                t.state = st::data;
                break;
            case st::sb:
                if (c == telnet_iac) t.state = st::sb_iac;
                break;
            case st::sb_iac:
                if (c == telnet_se)
                    t.state = st::data;
                else if (c == telnet_iac)
                    t.state = st::sb;  // a 255 inside the subnegotiation
                else {
                    // A command without the SE: the subnegotiation ended
                    // there, and the byte is read as after IAC.
                    t.state = st::iac;
                    --i;
                }
                break;
        }
    }
    return m;
}

}  // namespace pc
