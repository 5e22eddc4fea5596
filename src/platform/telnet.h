// Telnet on the caller's stream, as a byte codec: data bytes in, data bytes
// out, and the answers to the client's option requests collected for the
// stream. Output escapes a data byte 255 as IAC IAC; input drops commands and
// subnegotiations, turns IAC IAC into 255 and CR NUL or CR LF into one CR.
// Options follow the "Q method": each side of each option is off, on, or
// waiting for the answer to our own request, so a request that changes
// nothing gets no reply and two ends can never answer each other forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

constexpr uint8_t telnet_iac = 255;
constexpr uint8_t telnet_dont = 254;
constexpr uint8_t telnet_do = 253;
constexpr uint8_t telnet_wont = 252;
constexpr uint8_t telnet_will = 251;
constexpr uint8_t telnet_sb = 250;
constexpr uint8_t telnet_se = 240;
constexpr uint8_t telnet_opt_echo = 1;
constexpr uint8_t telnet_opt_sga = 3;

// One side of one option.
enum class telnet_q : uint8_t { no, yes, want_no, want_yes };

struct telnet_codec {
    enum class in_state : uint8_t { data, iac, option, sb, sb_iac };
    in_state state = in_state::data;
    uint8_t verb = 0;        // the WILL, WONT, DO or DONT whose option byte comes next
    bool after_cr = false;   // the last data byte was CR: a NUL or LF after it is its partner
    telnet_q us[256] = {};   // options this end performs (our WILL)
    telnet_q him[256] = {};  // options the client performs (its WILL)
};

// The opening of a telnet stream: character-at-a-time with this end's echo
// (WILL ECHO, WILL SGA) and the client's go-ahead suppressed (DO SGA).
void telnet_start(telnet_codec& t, std::string& reply);
// Decodes n received bytes into out (room for n; out may be in itself) and
// returns how many data bytes came out; answers go to the end of reply.
size_t telnet_decode(telnet_codec& t, const uint8_t* in, size_t n, uint8_t* out,
                     std::string& reply);
// One data byte as it goes on the wire: 1 or 2 bytes into out.
inline size_t telnet_encode(uint8_t c, uint8_t* out) {
    out[0] = c;
    if (c != telnet_iac) return 1;
    out[1] = telnet_iac;
    return 2;
}

}  // namespace pc
