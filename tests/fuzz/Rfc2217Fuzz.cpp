// The RFC 2217 client, fed whatever a server may send (through the telnet decoder, as the
// connection feeds it), cut into pieces anywhere: the same answers go out and the same verdict
// comes whatever the cutting; what it sends stays in proportion to what it was sent; a
// complete negotiation has no refusal; the texts for a timeout and a refusal can always be
// made.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "line/Settings.h"
#include "net/Rfc2217Client.h"
#include "net/Telnet.h"

namespace {

struct Outcome {
    std::vector<std::uint8_t> sent;
    bool complete = false;
    std::string refusal;
    std::string unanswered;
};

Outcome Run(const line::Settings& line, std::span<const std::uint8_t> server, std::size_t step) {
    Outcome out;
    net::Rfc2217Client client(line, out.sent);
    net::telnet::Decoder decoder;
    client.Start();
    const std::size_t opening = out.sent.size();
    for (std::size_t at = 0; at < server.size(); at += step) {
        const auto piece = server.subspan(at, std::min(step, server.size() - at));
        std::vector<std::uint8_t> buffer(piece.begin(), piece.end());
        (void)decoder.Decode(buffer, buffer.data(), client);
    }
    // Each server byte asks for one answer of a few bytes at most; settings go out once.
    FUZZ_CHECK(out.sent.size() <= opening + 256 + 3 * server.size());
    out.complete = client.Complete();
    out.refusal = client.Refusal().value_or("");
    out.unanswered = client.Unanswered();
    FUZZ_CHECK(!out.complete || !client.Refusal());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    line::Settings line;
    const std::uint8_t choice = reader.Byte();
    line.baud = line::kRates[choice % line::kRates.size()];
    line.parity = static_cast<line::TParity>((choice / 16) % 5);
    line.dataBits = static_cast<std::uint16_t>(5 + (choice / 4) % 4);
    line.stopBits = static_cast<std::uint16_t>(1 + (choice / 2) % 2);
    const std::size_t step = 1 + reader.Byte();
    const std::string_view rest = reader.Rest();
    const std::span server(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

    const Outcome whole = Run(line, server, server.size() + 1);
    const Outcome pieces = Run(line, server, step);
    FUZZ_CHECK(whole.sent == pieces.sent);
    FUZZ_CHECK(whole.complete == pieces.complete);
    FUZZ_CHECK(whole.refusal == pieces.refusal);
    FUZZ_CHECK(whole.unanswered == pieces.unanswered);
    return 0;
}
