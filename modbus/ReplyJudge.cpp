/*
 * Judges the bytes that come back after a request, as they arrive and once they have ended. Add
 * takes them in chunks of any size and keeps running state: the first bytes, a count, two CRCs and
 * whether they still match the request. ReplyPart decides from this whether an echo of the request
 * comes first, and the other methods look only at what follows it. State tells whether waiting can
 * stop, and Verdict gives the final judgement, with an expected exception or verdict applied last
 * by Expected.
 */
#include "modbus/ReplyJudge.h"

#include <algorithm>
#include <cstdio>

#include "checksum/CRC16.h"
#include "modbus/Values.h"

namespace modbus {
namespace {

Judgement Fail(std::string verdict) {
    return {std::move(verdict), false, std::nullopt, std::nullopt};
}

Judgement Pass(std::string verdict) {
    return {std::move(verdict), true, std::nullopt, std::nullopt};
}

}  // namespace

Judgement Expected(Judgement judgement, const ReplyRules& rules) {
    std::string wanted;
    // An expected exception takes precedence; an expected verdict is then not looked at.
    if (rules.expectException) {
        char code[16];
        (void)std::snprintf(code, sizeof code, "exception %02X", *rules.expectException);
        wanted = code;
        // This overrides the earlier pass or fail: an exception reply, which fails by itself,
        // passes when its code is the wanted one, and a good reply fails.
        judgement.pass = judgement.exception == rules.expectException;
    } else if (rules.expectVerdict) {
        wanted = *rules.expectVerdict;
        judgement.pass = judgement.verdict == wanted;
    } else {
        return judgement;
    }
    if (!judgement.pass) {
        // A good reply where exception 02 was wanted reads "CRC ok, want exception 02"; a
        // judgement without words is called "a reply".
        judgement.verdict =
            (judgement.verdict.empty() ? "a reply" : judgement.verdict) + ", want " + wanted;
    }
    return judgement;
}

// The request is copied, but the rules are held by address and must outlive the judge.
ReplyJudge::ReplyJudge(std::span<const std::uint8_t> request, const ReplyRules& rules)
    : request_(request.begin(), request.end()), rules_(&rules), modbus_(IsModbusFrame(request)) {}

void ReplyJudge::Add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        // Bytes past KeptBytes are not stored, yet they still count in received_ and in the CRCs,
        // so length and checksum cover the whole reply.
        if (received_ < KeptBytes) {
            kept_[received_] = byte;
        }
        crcAll_ = checksum::Crc16Update(crcAll_, byte);
        if (received_ < request_.size()) {
            // Once a byte differs from the request, copy_ stays false for good.
            copy_ = copy_ && byte == request_[received_];
        } else {
            // Whether the leading copy is an echo may be known only later, so a second CRC runs
            // from the byte after it; ReplyCrc then picks one without needing the bytes again.
            crcAfterCopy_ = checksum::Crc16Update(crcAfterCopy_, byte);
        }
        ++received_;
    }
}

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
            return {partCopy ? Echo::pending : Echo::missing, 0};
        case EchoRule::automatic:
            break;
    }
    // Bytes after a full copy settle it under the automatic rule: the copy was an echo and the
    // reply starts behind it.
    if (wholeCopy && received_ > copy) {
        return {Echo::taken, copy};
    }
    if (wholeCopy) {
        if (!modbus_) {
            return {};
        }
        const bool mayBeEither = request_[0] == kBroadcast ||
                                 request_[1] == static_cast<std::uint8_t>(Function::writeCoil) ||
                                 request_[1] == static_cast<std::uint8_t>(Function::writeRegister);
        // A read is answered with data and a multiple write with a shorter frame, so a bare copy
        // of such a request can only be its echo. Functions 05 and 06 are answered by the very
        // same bytes, which leaves the question to what is known of the line.
        if (!mayBeEither) {
            return {Echo::lone, 0};
        }
        switch (rules_->line) {
            case LineEcho::echoes:
                return {Echo::taken, copy};
            case LineEcho::silent:
                return {};
            case LineEcho::unknown:
                break;
        }
        return {Echo::undecided, 0};
    }
    return {partCopy && received_ > 0 ? Echo::pending : Echo::none, 0};
}

std::span<const std::uint8_t> ReplyJudge::Reply(const Part& part) const {
    const std::size_t end = std::min(received_, KeptBytes);
    // The offset is clamped to the kept bytes, so an echo longer than the store gives an empty
    // reply, not an invalid span.
    return std::span(kept_).subspan(part.offset, end - std::min(part.offset, end));
}

std::uint16_t ReplyJudge::ReplyCrc(const Part& part) const {
    return part.offset == 0 ? crcAll_ : crcAfterCopy_;
}

std::optional<std::size_t> ReplyJudge::CutLength(std::span<const std::uint8_t> reply) const {
    // Without a function byte no length can be told; an empty result means "wait for more", while
    // kAll means the length cannot be known from the bytes.
    if (reply.size() < 2) {
        return std::nullopt;
    }
    const std::uint8_t function = reply[1];
    if (function == (request_[1] | kExceptionBit)) {
        return kExceptionFrame;
    }
    if ((function & kExceptionBit) != 0) {
        return kAll;  // an exception to another function: its length is not this request's
    }
    const FrameLength length = ReplyLength(reply);
    switch (length.kind) {
        case FrameLength::Kind::whole:
            return length.bytes;
        case FrameLength::Kind::needMore:
            return std::nullopt;
        case FrameLength::Kind::unknown:
            break;
    }
    return kAll;
}

std::optional<std::uint16_t> ReplyJudge::Quantity() const {
    return ReadQuantity(request_);
}

// The length of the frame a reply too short to be cut is to have: what the request asks for.
std::size_t ReplyJudge::ExpectedLength(std::span<const std::uint8_t> reply) const {
    const std::uint8_t function = request_[1];
    // A reply to another function is measured by that function: a read reply has at least 5 bytes,
    // namely unit, function, byte count and CRC.
    if (reply.size() >= 2 && reply[1] != function) {
        return Reads(reply[1]) ? 5 : kMinFrame;
    }
    if (const auto quantity = Quantity()) {
        // Reading 10 registers is to bring 5 + 20 = 25 bytes.
        return 5 + ReadByteCount(function, *quantity);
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
    if (part.echo == Echo::pending || part.echo == Echo::lone || part.echo == Echo::undecided) {
        return Completion::open;  // a reply may still follow
    }
    const std::span<const std::uint8_t> reply = Reply(part);
    if (!modbus_) {
        // Without Modbus framing only a match with the expected pattern can end the wait early.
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
        // With no known length, a CRC that comes out right may be chance in the middle of a frame,
        // so the reply counts as complete only after a quiet time.
        return size >= kMinFrame && ReplyCrc(part) == 0 ? Completion::afterQuiet : Completion::open;
    }
    return size >= *cut ? Completion::complete : Completion::open;
}

std::optional<LineEcho> ReplyJudge::ShowsEcho() const {
    if (received_ == 0) {
        return std::nullopt;
    }
    // A single differing byte shows that the line did not send the request back.
    if (!copy_) {
        return LineEcho::silent;
    }
    if (received_ > request_.size() ||
        (received_ == request_.size() && ReplyPart().echo == Echo::lone)) {
        return LineEcho::echoes;  // more after a copy, or a copy that cannot be the reply
    }
    return std::nullopt;
}

Judgement ReplyJudge::Verdict() const {
    return Expected(Judged(), *rules_);
}

Judgement ReplyJudge::Judged() const {
    if (!modbus_ && !rules_->expect) {
        // With neither a Modbus request nor a pattern there is nothing to check, so silence is a
        // failure only if some outcome was asked for.
        const bool expected = rules_->expectVerdict || rules_->expectException;
        return expected && received_ == 0 ? Fail("no reply") : Judgement{};
    }
    const Part part = ReplyPart();
    if (rules_->echo == EchoRule::yes && part.echo != Echo::taken) {
        return Fail("no echo");
    }
    if (part.echo == Echo::lone) {
        return Fail("echo only");
    }
    if (part.echo == Echo::undecided) {
        return Fail(kEchoOrReply);
    }
    const std::span<const std::uint8_t> reply = Reply(part);
    // The size counts all bytes after the echo, while reply holds only the kept ones; lengths are
    // therefore judged by size.
    const std::size_t size = received_ - part.offset;
    if (modbus_ && request_[0] == 0) {
        // No unit may answer a broadcast, so silence is the good outcome here and has to be
        // handled before the "no reply" test.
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
        // The message needs a target length: the one the reply itself tells if there is one,
        // otherwise the one the request leads to expect.
        const std::size_t whole = cut && *cut != kAll ? *cut : ExpectedLength(reply);
        return Fail(ShortReplyText(size, whole));
    }
    if (*cut == kAll) {
        if (ReplyCrc(part) != 0) {
            return Fail("CRC bad");
        }
        // The whole reply is taken as the frame, so both sizes are equal and no trailing bytes can
        // be reported.
        return FrameVerdict(reply, size, size);
    }
    // Only the frame itself goes into this CRC; bytes behind it are reported as trailing by
    // FrameVerdict, not as a bad CRC.
    if (checksum::Crc16(reply.first(*cut)) != 0) {
        return Fail("CRC bad");
    }
    return FrameVerdict(reply, size, *cut);
}

// The checks of a frame whose CRC is good; reply holds at least the frame.
Judgement ReplyJudge::FrameVerdict(std::span<const std::uint8_t> reply, std::size_t replySize,
                                   std::size_t frameSize) const {
    const std::uint8_t function = request_[1];
    // The checks run from the address inwards and the first to fail names the verdict, so an
    // exception from another unit is "wrong unit".
    if (reply[0] != request_[0]) {
        return Fail("wrong unit");
    }
    if (reply[1] == (function | kExceptionBit)) {
        Judgement judgement = Fail(ExceptionText(reply[2]));
        judgement.exception = reply[2];
        return judgement;
    }
    if (reply[1] != function) {
        return Fail("wrong function");
    }
    // A frame of unknown length may be longer than the bytes kept, hence the smaller of the two.
    const std::span<const std::uint8_t> frame = reply.first(std::min(frameSize, reply.size()));
    if (const auto quantity = Quantity()) {
        // The byte count must fit the quantity asked for: 10 registers need a count of 20, even if
        // a frame with another count has a good CRC.
        if (frame[2] != ReadByteCount(function, *quantity)) {
            return Fail("length bad");
        }
    }
    // A write reply repeats bytes 2 to 5 of the request, the address and the value or quantity.
    // The size test comes first so that the comparison does not read past a short request.
    if (Writes(function) &&
        (request_.size() < kWriteReply ||
         !std::equal(frame.begin() + 2, frame.begin() + 6, request_.begin() + 2))) {
        return Fail("wrong value");
    }
    Judgement judgement;
    if (Reads(function)) {
        // The values are filled in before the last checks, so a reply that fails on trailing bytes
        // or on the pattern still carries them.
        judgement.values = Values(frame);
    }
    if (replySize > frameSize) {
        judgement.verdict = "trailing " + std::to_string(replySize - frameSize) + " bytes";
    } else if (rules_->expect) {
        judgement.verdict = rules_->expect->Mismatch(frame);
    }
    // Up to here an empty verdict means that nothing was wrong; the pass is taken from it before
    // the text is replaced.
    judgement.pass = judgement.verdict.empty();
    if (judgement.pass) {
        judgement.verdict = "CRC ok";
    }
    return judgement;
}

std::vector<std::uint16_t> ReplyJudge::Values(std::span<const std::uint8_t> frame) const {
    const std::size_t count = frame[2];
    const std::span<const std::uint8_t> data = frame.subspan(3, count);
    if (ReadsBits(request_[1])) {
        // The last byte may be padded: 10 coils arrive in 2 bytes, and the quantity asked for
        // tells that 10 of the 16 bits count. Without a quantity all bits are taken.
        return Bits(data, Quantity().value_or(static_cast<std::uint16_t>(count * 8)));
    }
    return Registers(data);
}

}  // namespace modbus
