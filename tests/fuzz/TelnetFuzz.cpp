// The telnet decoder, the only parser of what a server sends. Any byte stream decodes the same
// in one piece and cut in two anywhere (the same data, the same commands handed on, the same
// verdict on an overlong subnegotiation), never into more data than it had bytes; and data
// escaped as we send it decodes back to itself with no command. The cut of an escaped send
// (CutEscaped) counts as sent exactly the data bytes whose first raw byte went, and owes a
// second half exactly when the cut fell inside a doubled 0xFF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "net/SentLedger.h"
#include "net/Telnet.h"

namespace {

using namespace net::telnet;

// Every call, written down.
class Log final : public Handler {
  public:
    std::string calls;
    void Option(std::uint8_t verb, std::uint8_t option) override {
        calls += 'O';
        calls += static_cast<char>(verb);
        calls += static_cast<char>(option);
    }
    void Subnegotiation(std::span<const std::uint8_t> body) override {
        calls += 'S';
        calls.append(reinterpret_cast<const char*>(body.data()), body.size());
        calls += '|';
    }
};

struct Decoded {
    std::string data;
    std::string calls;
    bool overlong = false;
};

Decoded Decode(std::span<const std::uint8_t> raw, std::size_t cut) {
    Decoder decoder;
    Log log;
    Decoded out;
    for (const auto piece : {raw.first(cut), raw.subspan(cut)}) {
        std::vector<std::uint8_t> buffer(piece.begin(), piece.end());  // decoded in place
        const std::size_t count = decoder.Decode(buffer, buffer.data(), log);
        FUZZ_CHECK(count <= piece.size());
        out.data.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    out.calls = log.calls;
    out.overlong = decoder.Overlong();
    return out;
}

void CheckCut(std::span<const std::uint8_t> data, std::size_t sent) {
    net::SentLedger ledger;
    const net::EscapedCut cut = net::CutEscaped(data, sent, ledger);
    // The reference: walk the escaped form.
    std::size_t raw = 0;
    std::size_t taken = 0;
    bool owes = false;
    for (const std::uint8_t byte : data) {
        if (raw >= sent) {
            break;
        }
        ++taken;
        raw += byte == IAC ? 2 : 1;
        owes = raw > sent;
    }
    FUZZ_CHECK(cut.data == taken);
    FUZZ_CHECK(cut.owesSecondHalf == owes);
    FUZZ_CHECK(ledger.Total() == (owes ? raw - 1 : raw));
    FUZZ_CHECK(ledger.DataAmong(static_cast<std::size_t>(ledger.Total())) == taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::uint8_t cutSeed = reader.Byte();
    const std::string_view rest = reader.Rest();
    const std::span raw(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

    const Decoded whole = Decode(raw, 0);
    const Decoded split = Decode(raw, raw.empty() ? 0 : cutSeed % (raw.size() + 1));
    FUZZ_CHECK(whole.data == split.data);
    FUZZ_CHECK(whole.calls == split.calls);
    FUZZ_CHECK(whole.overlong == split.overlong);

    std::vector<std::uint8_t> escaped;
    AppendEscaped(raw, escaped);
    const Decoded back = Decode(escaped, escaped.empty() ? 0 : cutSeed % (escaped.size() + 1));
    FUZZ_CHECK(back.data == rest);
    FUZZ_CHECK(back.calls.empty());

    CheckCut(raw, escaped.empty() ? 0 : cutSeed % (escaped.size() + 1));
    return 0;
}
