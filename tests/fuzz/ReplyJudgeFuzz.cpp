// The reply judge on any request and any window: fed whole or in pieces it says the same, it
// never reads past what came, and what it says hangs together (a complete reply is never short,
// a pass is one of the passing verdicts, an exception code comes with its verdict).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "FuzzCheck.h"
#include "checksum/CRC16.h"
#include "modbus/ReplyJudge.h"
#include "modbus/ReplyPattern.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view run) {
    return {run.begin(), run.end()};
}

// The request, made a Modbus frame by its own CRC when asked.
Bytes ReadRequest(fuzz::ByteReader& input, bool frame) {
    Bytes request = ToBytes(input.Bytes(input.Byte() % 12));
    if (frame) {
        const std::uint16_t crc = checksum::Crc16(request);
        request.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        request.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return request;
}

// A pattern of up to 7 bytes, 0xFF standing for "??".
std::optional<modbus::ReplyPattern> ReadPattern(fuzz::ByteReader& input) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t n = input.Byte() % 8; n > 0; --n) {
        const std::uint8_t byte = input.Byte();
        text +=
            byte == 0xFF ? std::string("??") : std::string{kDigits[byte >> 4], kDigits[byte & 15]};
        text += ' ';
    }
    return modbus::ReplyPattern::Parse(text);
}

bool SameJudgement(const modbus::Judgement& a, const modbus::Judgement& b) {
    return a.verdict == b.verdict && a.pass == b.pass && a.exception == b.exception &&
           a.values == b.values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    const std::uint8_t choice = input.Byte();
    modbus::ReplyRules rules;
    rules.echo = static_cast<modbus::EchoRule>(choice % 3);
    const Bytes request = ReadRequest(input, (choice & 4) != 0);
    if ((choice & 8) != 0) {
        rules.expect = ReadPattern(input);
    }
    const std::uint8_t cutSeed = input.Byte();
    const Bytes window = ToBytes(input.Rest());

    modbus::ReplyJudge whole(request, rules);
    whole.Add(window);
    modbus::ReplyJudge pieces(request, rules);
    for (std::size_t at = 0; at < window.size();) {
        const std::size_t length = 1 + (cutSeed + at) % 7;
        const std::size_t take = length < window.size() - at ? length : window.size() - at;
        pieces.Add(std::span(window).subspan(at, take));
        at += take;
    }
    const modbus::Judgement judgement = whole.Verdict();
    FUZZ_CHECK(SameJudgement(judgement, pieces.Verdict()));
    FUZZ_CHECK(whole.State() == pieces.State());
    FUZZ_CHECK(whole.Received() == window.size());

    FUZZ_CHECK(judgement.verdict.empty() == (!whole.Modbus() && !rules.expect));
    const bool passing = judgement.verdict == "CRC ok" || judgement.verdict == "broadcast" ||
                         judgement.verdict == "as expected";
    FUZZ_CHECK(judgement.pass == passing);
    FUZZ_CHECK(!judgement.exception || judgement.verdict.rfind("exception ", 0) == 0);
    FUZZ_CHECK(!judgement.values || (request[1] >= 0x01 && request[1] <= 0x04));
    if (whole.Modbus() && !rules.expect) {
        const auto state = whole.State();
        if (state != modbus::ReplyJudge::Completion::open) {
            FUZZ_CHECK(judgement.verdict.rfind("short reply", 0) != 0);
        }
        if (state == modbus::ReplyJudge::Completion::afterQuiet) {
            FUZZ_CHECK(judgement.verdict != "CRC bad");
        }
    }
    return 0;
}
