/*
 * Judges the bytes received after one request, as they arrive and once the window closes. Add
 * counts the bytes, keeps the first of them and updates two running CRCs; ReplyPart decides how
 * much of them is an echo of the request, and State and Verdict look at what follows it. State
 * says whether the reply is complete, and Verdict puts the outcome in words. A request that is a
 * Modbus RTU frame is checked by the rules of that protocol, another one just against the
 * expectation, if there is one.
 */
#include "record/ReplyJudge.h"

#include <algorithm>
#include <cstdio>

#include "checksum/CRC16.h"

namespace record {
namespace {

constexpr std::size_t kMinFrame = 4;  // unit, function, CRC
constexpr std::size_t kExceptionFrame = 5;
constexpr std::size_t kWriteReply = 8;  // unit, function, address, value or quantity, CRC
constexpr std::uint8_t kExceptionBit = 0x80;

bool Reads(std::uint8_t function) {
    return function >= 0x01 && function <= 0x04;
}

bool ReadsBits(std::uint8_t function) {
    return function == 0x01 || function == 0x02;
}

bool Writes(std::uint8_t function) {
    return function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10;
}

Judgement Fail(std::string verdict) {
    return {std::move(verdict), false, std::nullopt, std::nullopt};
}

Judgement Pass(std::string verdict) {
    return {std::move(verdict), true, std::nullopt, std::nullopt};
}

}  // namespace

bool IsModbusFrame(std::span<const std::uint8_t> request) {
    // The CRC taken over a frame together with its own CRC bytes comes out as zero. The minimum
    // size also means that, once modbus_ is true, request_[0] and request_[1] exist.
    return request.size() >= kMinFrame && checksum::Crc16(request) == 0;
}

std::string ExceptionText(std::uint8_t code) {
    const char* name = nullptr;
    switch (code) {
        case 0x01:
            name = "illegal function";
            break;
        case 0x02:
            name = "illegal data address";
            break;
        case 0x03:
            name = "illegal data value";
            break;
        case 0x04:
            name = "server device failure";
            break;
        case 0x05:
            name = "acknowledge";
            break;
        case 0x06:
            name = "server device busy";
            break;
        case 0x08:
            name = "memory parity error";
            break;
        case 0x0A:
            name = "gateway path unavailable";
            break;
        case 0x0B:
            name = "gateway target device failed to respond";
            break;
        default:
            break;
    }
    char text[80];
    // A code without a name is given as the bare number: 0x07 makes "exception 07", 0x02 makes
    // "exception 02 (illegal data address)".
    if (name == nullptr) {
        (void)std::snprintf(text, sizeof text, "exception %02X", code);
    } else {
        (void)std::snprintf(text, sizeof text, "exception %02X (%s)", code, name);
    }
    return text;
}

// The request is copied, but the rules are kept by pointer and must outlive the judge.
ReplyJudge::ReplyJudge(std::span<const std::uint8_t> request, const ReplyRules& rules)
    : request_(request.begin(), request.end()), rules_(&rules), modbus_(IsModbusFrame(request)) {}

void ReplyJudge::Add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        // Bytes beyond KeptBytes are not stored, yet they still count in received_ and in the
        // CRCs.
        if (received_ < KeptBytes) {
            kept_[received_] = byte;
        }
        crcAll_ = checksum::Crc16Update(crcAll_, byte);
        // The first bytes are compared with the request, and one difference settles copy_ as
        // false. The second CRC starts after the request's length: with a request of 8 bytes and
        // 15 received, it covers the last 7.
        if (received_ < request_.size()) {
            copy_ = copy_ && byte == request_[received_];
        } else {
            crcAfterCopy_ = checksum::Crc16Update(crcAfterCopy_, byte);
        }
        ++received_;
    }
}

// Finds where the reply begins: after the request's length if an echo was taken, otherwise at the
// first byte. The answer can change as bytes arrive, so it is worked out anew for each question.
ReplyJudge::Part ReplyJudge::ReplyPart() const {
    const std::size_t copy = request_.size();
    const bool wholeCopy = copy_ && received_ >= copy;
    const bool partCopy = copy_ && received_ < copy;
    switch (rules_->echo) {
        case EchoRule::no:
            return {};
        case EchoRule::yes:
            if (wholeCopy) {
                return {Echo::taken, copy};
            }
            // While the bytes agree with the request the echo may still be completed; after a
            // difference it is missing for good.
            return {partCopy ? Echo::pending : Echo::missing, 0};
        case EchoRule::automatic:
            break;
    }
    // With more bytes after a whole copy, the copy is taken as the echo, even for functions whose
    // reply looks like the request.
    if (wholeCopy && received_ > copy) {
        return {Echo::taken, copy};
    }
    if (wholeCopy) {
        if (modbus_ && request_[0] == 0) {
            return {Echo::taken, copy};  // a broadcast has no reply
        }
        // The normal reply to functions 05 and 06 repeats the request, so a lone copy counts as
        // the reply itself. Without Modbus the two cannot be told apart, and it counts as the
        // reply too.
        if (!modbus_ || request_[1] == 0x05 || request_[1] == 0x06) {
            return {};
        }
        return {Echo::lone, 0};
    }
    return {partCopy && received_ > 0 ? Echo::pending : Echo::none, 0};
}

std::span<const std::uint8_t> ReplyJudge::Reply(const Part& part) const {
    const std::size_t end = std::min(received_, KeptBytes);
    // The inner min keeps the length from wrapping below zero: with 3 bytes kept and an offset of
    // 8 the length is 0. With 15 bytes and an offset of 8 it is 7.
    return std::span(kept_).subspan(part.offset, end - std::min(part.offset, end));
}

std::uint16_t ReplyJudge::ReplyCrc(const Part& part) const {
    // The offset is either 0 or the request's length, so the two running CRCs cover both cases,
    // including bytes that were not kept.
    return part.offset == 0 ? crcAll_ : crcAfterCopy_;
}

// Gives the frame length the reply itself announces, nothing while too few bytes are there to
// tell, and kAll for a function whose length cannot be read from the frame.
std::optional<std::size_t> ReplyJudge::CutLength(std::span<const std::uint8_t> reply) const {
    if (reply.size() < 2) {
        return std::nullopt;
    }
    const std::uint8_t function = reply[1];
    if (function == (request_[1] | kExceptionBit)) {
        return kExceptionFrame;
    }
    if (Reads(function)) {
        if (reply.size() < 3) {
            return std::nullopt;
        }
        // Unit, function, byte count and two CRC bytes surround the data: a count of 4 makes a
        // frame of 9.
        return std::size_t{5} + reply[2];
    }
    if (Writes(function)) {
        return kWriteReply;
    }
    return kAll;
}

std::optional<std::uint16_t> ReplyJudge::Quantity() const {
    // Only an 8-byte read request has its quantity at bytes 4 and 5, high byte first: 00 0A is 10.
    if (!Reads(request_[1]) || request_.size() != 8) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(request_[4] << 8 | request_[5]);
}

// The length of the frame a reply too short to be cut is to have: what the request asks for.
std::size_t ReplyJudge::ExpectedLength(std::span<const std::uint8_t> reply) const {
    const std::uint8_t function = request_[1];
    // A reply with another function does not follow the request's quantity, so the shortest frame
    // of its kind is used.
    if (reply.size() >= 2 && reply[1] != function) {
        return Reads(reply[1]) ? 5 : kMinFrame;
    }
    if (const auto quantity = Quantity()) {
        // Ten bits need (10 + 7) / 8 = 2 data bytes, a frame of 7; two registers need 4 data
        // bytes, a frame of 9.
        return ReadsBits(function) ? 5 + (*quantity + 7U) / 8 : 5 + 2U * *quantity;
    }
    if (Reads(function)) {
        return 5;
    }
    return Writes(function) ? kWriteReply : kMinFrame;
}

ReplyJudge::Completion ReplyJudge::State() const {
    if (received_ == 0) {
        return Completion::open;
    }
    const Part part = ReplyPart();
    if (part.echo == Echo::pending || part.echo == Echo::lone) {
        return Completion::open;  // a reply may still follow
    }
    const std::span<const std::uint8_t> reply = Reply(part);
    if (!modbus_) {
        // Without a match the window stays open until something else closes it, since more bytes
        // may still fulfil the expectation.
        return rules_->expect && rules_->expect->Matches(reply) ? Completion::complete
                                                                : Completion::open;
    }
    if (request_[0] == 0) {
        return Completion::open;  // a broadcast is judged by the silence after it
    }
    const auto cut = CutLength(reply);
    if (!cut) {
        return Completion::open;
    }
    const std::size_t size = received_ - part.offset;
    if (*cut == kAll) {
        // A zero CRC may also turn up by chance in the middle of a frame of unknown length, so
        // silence has to confirm the end.
        return size >= kMinFrame && ReplyCrc(part) == 0 ? Completion::afterQuiet : Completion::open;
    }
    // The length alone decides here; a bad CRC is left to Verdict.
    return size >= *cut ? Completion::complete : Completion::open;
}

Judgement ReplyJudge::Verdict() const {
    // With neither Modbus nor an expectation there is nothing to judge, and the verdict stays
    // empty.
    if (!modbus_ && !rules_->expect) {
        return {};
    }
    const Part part = ReplyPart();
    // The echo is checked before the size, so plain silence under this rule is reported as a
    // missing echo.
    if (rules_->echo == EchoRule::yes && part.echo != Echo::taken) {
        return Fail("no echo");
    }
    if (part.echo == Echo::lone) {
        return Fail("echo only");
    }
    const std::span<const std::uint8_t> reply = Reply(part);
    const std::size_t size = received_ - part.offset;
    if (modbus_ && request_[0] == 0) {
        // For a broadcast silence is the success.
        return size == 0 ? Pass("broadcast") : Fail("reply to a broadcast");
    }
    if (size == 0) {
        return Fail("no reply");
    }
    if (!modbus_) {
        std::string mismatch = rules_->expect->Mismatch(reply);
        return mismatch.empty() ? Pass("as expected") : Fail(std::move(mismatch));
    }
    return ModbusVerdict(part);
}

Judgement ReplyJudge::ModbusVerdict(const Part& part) const {
    const std::span<const std::uint8_t> reply = Reply(part);
    const std::size_t size = received_ - part.offset;
    const auto cut = CutLength(reply);
    if (!cut || (*cut == kAll && size < kMinFrame) || (*cut != kAll && size < *cut)) {
        // For the message: the announced length if it is known, otherwise the one the request asks
        // for. One byte in reply to a read of two registers is reported as 1 of 9.
        const std::size_t whole = cut && *cut != kAll ? *cut : ExpectedLength(reply);
        return Fail(ShortReplyText(size, whole));
    }
    if (*cut == kAll) {
        if (ReplyCrc(part) != 0) {
            return Fail("CRC bad");
        }
        return FrameVerdict(reply, size, size);
    }
    // Covers just the announced frame, so bytes after it do not spoil the CRC and are reported as
    // trailing instead. The frame can reach 5 + 255 = 260 bytes, and first needs that many kept
    // after the echo.
    if (checksum::Crc16(reply.first(*cut)) != 0) {
        return Fail("CRC bad");
    }
    return FrameVerdict(reply, size, *cut);
}

// The checks of a frame whose CRC is good; reply holds at least the frame.
Judgement ReplyJudge::FrameVerdict(std::span<const std::uint8_t> reply, std::size_t replySize,
                                   std::size_t frameSize) const {
    const std::uint8_t function = request_[1];
    if (reply[0] != request_[0]) {
        return Fail("wrong unit");
    }
    // Must come before the comparison of functions, as an exception differs from the request by
    // its top bit: 03 is answered with 83, and the code follows.
    if (reply[1] == (function | kExceptionBit)) {
        Judgement judgement = Fail(ExceptionText(reply[2]));
        judgement.exception = reply[2];
        return judgement;
    }
    if (reply[1] != function) {
        return Fail("wrong function");
    }
    // A frame of unknown length can be longer than the bytes kept, so the view is limited to
    // those.
    const std::span<const std::uint8_t> frame = reply.first(std::min(frameSize, reply.size()));
    // A count other than the request asked for fails here, which also lets Values rely on there
    // being a data byte for each bit it reads.
    if (const auto quantity = Quantity()) {
        const unsigned want = ReadsBits(function) ? (*quantity + 7U) / 8 : 2U * *quantity;
        if (frame[2] != want) {
            return Fail("length bad");
        }
    }
    // The four bytes after the function, the address and the value or quantity, must come back as
    // they were sent. For 0F and 10 the data that follows in the request is not compared.
    if (Writes(function) &&
        (request_.size() < kWriteReply ||
         !std::equal(frame.begin() + 2, frame.begin() + 6, request_.begin() + 2))) {
        return Fail("wrong value");
    }
    Judgement judgement;
    if (Reads(function)) {
        judgement.values = Values(frame);
    }
    // Trailing bytes take precedence over the expectation, and the values read are kept even if
    // the verdict fails.
    if (replySize > frameSize) {
        judgement.verdict = "trailing " + std::to_string(replySize - frameSize) + " bytes";
    } else if (rules_->expect) {
        judgement.verdict = rules_->expect->Mismatch(frame);
    }
    // An empty verdict means that no check objected, so this must be read before "CRC ok" fills
    // it.
    judgement.pass = judgement.verdict.empty();
    if (judgement.pass) {
        judgement.verdict = "CRC ok";
    }
    return judgement;
}

std::vector<std::uint16_t> ReplyJudge::Values(std::span<const std::uint8_t> frame) const {
    const std::size_t count = frame[2];
    const std::span<const std::uint8_t> data = frame.subspan(3, count);
    std::vector<std::uint16_t> values;
    if (ReadsBits(request_[1])) {
        // The quantity drops the padding bits of the last byte; without one, the bits of the whole
        // count are listed.
        const std::size_t bits = Quantity().value_or(static_cast<std::uint16_t>(count * 8));
        for (std::size_t i = 0; i < bits; ++i) {
            // The lowest bit comes first: 0x05 with a quantity of 3 gives 1, 0, 1.
            values.push_back(static_cast<std::uint16_t>((data[i / 8] >> (i % 8)) & 1U));
        }
    } else {
        // Registers have the high byte first, so 01 2C gives 300. An odd last byte is left out.
        for (std::size_t i = 0; i + 1 < count; i += 2) {
            values.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
        }
    }
    return values;
}

}  // namespace record
