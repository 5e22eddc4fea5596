// The telnet codec: bytes as a client sends them. Input: one byte whose low
// four bits (plus 1) give the size of the reads the bytes are cut into, then
// the client's bytes. Decoding never makes more bytes than it reads, reads
// cut anywhere decode as the whole does, every answer is one whole option
// command and no more than one per option command received, a 255 comes out
// only from IAC IAC; and the data decoded, sent back through the encoder,
// decodes to itself again (no IAC is left unescaped, Enter stays one CR).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/telnet.h"

using namespace mardux::fuzzing;

namespace {

std::string decode(pc::telnet_codec& t, std::string_view in, std::string& reply) {
    std::string out(in.size(), '\0');
    const size_t n = pc::telnet_decode(t, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                       reinterpret_cast<uint8_t*>(out.data()), reply);
    FUZZ_CHECK(n <= in.size());
    out.resize(n);
    return out;
}

size_t count_of(std::string_view s, uint8_t c) {
    size_t n = 0;
    for (char x : s)
        n += uint8_t(x) == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader in{data, size};
    const size_t piece = (in.byte() & 15) + 1;
    const std::string_view client = in.rest();

    pc::telnet_codec whole;
    std::string whole_reply;
    pc::telnet_start(whole, whole_reply);
    const std::string opening = whole_reply;
    const std::string decoded = decode(whole, client, whole_reply);

    pc::telnet_codec cut;
    std::string cut_reply;
    pc::telnet_start(cut, cut_reply);
    std::string cut_decoded;
    for (size_t at = 0; at < client.size(); at += piece)
        cut_decoded += decode(cut, client.substr(at, piece), cut_reply);
    FUZZ_CHECK(cut_decoded == decoded);
    FUZZ_CHECK(cut_reply == whole_reply);

    // Answers: whole IAC verb option triples, at most one per verb received.
    FUZZ_CHECK(whole_reply.size() % 3 == 0);
    for (size_t i = 0; i < whole_reply.size(); i += 3) {
        FUZZ_CHECK(uint8_t(whole_reply[i]) == pc::telnet_iac);
        FUZZ_CHECK(uint8_t(whole_reply[i + 1]) >= pc::telnet_will);
    }
    size_t verbs = 0;
    for (uint8_t v = pc::telnet_will; v != 0; ++v)
        verbs += count_of(client, v);
    FUZZ_CHECK(whole_reply.size() - opening.size() <= 3 * verbs);
    FUZZ_CHECK(count_of(decoded, 255) * 2 <= count_of(client, 255));

    // Encoded, no 255 stands alone, and decoding gives the data back with
    // each CR LF and CR NUL as one CR.
    std::string encoded;
    for (char c : decoded) {
        uint8_t b[2];
        encoded.append(reinterpret_cast<char*>(b), pc::telnet_encode(uint8_t(c), b));
    }
    for (size_t i = 0; i < encoded.size(); ++i)
        if (uint8_t(encoded[i]) == 255)
            FUZZ_CHECK(i + 1 < encoded.size() && uint8_t(encoded[++i]) == 255);
    std::string normal;
    for (size_t i = 0; i < decoded.size(); ++i) {
        normal += decoded[i];
        if (decoded[i] == '\r' && i + 1 < decoded.size() &&
            (decoded[i + 1] == '\n' || decoded[i + 1] == '\0'))
            ++i;
    }
    pc::telnet_codec again;
    std::string quiet;
    FUZZ_CHECK(decode(again, encoded, quiet) == normal);
    FUZZ_CHECK(quiet.empty());
    return 0;
}
