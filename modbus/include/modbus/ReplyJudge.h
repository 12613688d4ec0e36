#pragma once
// The verdict on one request's reply window, taken as the bytes come.
//
// A request of 4 bytes or more whose CRC-16/MODBUS over all of them is 0 is a Modbus RTU frame.
// Its reply is what the window received after the echo, and its first frame is cut by the
// reply's function byte: an exception (the request's function + 0x80) 5 bytes; 01 to 04 3 +
// byte count + 2; 05, 06, 0F, 10 8 bytes; any other function all of the reply. The first
// failing check is the verdict: "no reply", "short reply (N of M bytes)", "CRC bad" (over the
// cut frame), "wrong unit", "exception NN (name)", "wrong function", "length bad", "wrong
// value", "trailing N bytes", then the expected bytes (--expect) over the cut frame, else
// "CRC ok". A request to unit 0 is a broadcast: "broadcast" when nothing comes back, "reply to
// a broadcast" when something does.
//
// The echo: yes takes one exact copy of the request off the front ("no echo" without it); no
// takes nothing; automatic takes a leading copy off when more follows it, and a lone copy is
// "echo only" for a function whose reply differs from its request. A lone copy of 05 or 06
// (whose reply is that copy) or of a broadcast (which has none) is judged by what the run has
// learnt of the line (LineEcho): on an echoing line the echo, on a line that does not echo the
// reply, and before anything is learnt the verdict "echo or reply". Each window shows what it
// can of the line (ShowsEcho) for the host to keep.
//
// An expected verdict (expectException, expectVerdict) replaces the pass condition: the reply
// passes on that verdict alone, and any other fails as "VERDICT, want WANTED".
//
// A request that is not Modbus gets a verdict only when an expected reply is given: "no
// reply", the pattern's mismatch, or "as expected"; a lone copy is its reply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checksum/CRC16.h"
#include "modbus/Exceptions.h"
#include "modbus/Frame.h"
#include "modbus/ReplyPattern.h"

namespace modbus {

enum class EchoRule { automatic, yes, no };

// What a run has learnt of its line from the windows before.
enum class LineEcho { unknown, echoes, silent };

// The verdict of a lone copy that may be the echo or the reply.
inline constexpr const char* kEchoOrReply = "echo or reply";

struct ReplyRules {
    EchoRule echo = EchoRule::automatic;
    std::optional<ReplyPattern> expect;
    std::optional<std::uint8_t> expectException;  // the one verdict that passes, as does
    std::optional<std::string> expectVerdict;     // this; never both
    LineEcho line = LineEcho::unknown;            // the host keeps it from window to window
};

struct Judgement {
    std::string verdict;  // empty: none (a request that is not Modbus, nothing expected)
    bool pass = false;
    std::optional<std::uint8_t> exception;  // the code of an exception reply
    // 01 to 04 with a sound frame: the registers, or the coils and inputs as 0 and 1.
    std::optional<std::vector<std::uint16_t>> values;
};

// What an expected verdict makes of judgement; judgement as it is when none is expected.
Judgement Expected(Judgement judgement, const ReplyRules& rules);

class ReplyJudge {
  public:
    enum class Completion {
        open,        // more may come
        complete,    // the cut frame is whole (or the expected bytes came)
        afterQuiet,  // a frame of unknown length ends in a valid CRC: whole if the line stays quiet
    };
    // The window keeps a request's echo and the longest frame after it; the rest only counts.
    static constexpr std::size_t KeptBytes = 1024;
    // The reply starts after the echo, so a request longer than the window would put it past
    // the end: requests are held to kLongestRequest wherever they are made.
    static_assert(KeptBytes >= kLongestRequest + kMaxFrame,
                  "the window holds the longest request's echo and the longest reply");

    // rules must outlive the judge.
    ReplyJudge(std::span<const std::uint8_t> request, const ReplyRules& rules);

    void Add(std::span<const std::uint8_t> bytes);
    Completion State() const;
    Judgement Verdict() const;

    bool Modbus() const { return modbus_; }
    // What the window shows of the line: echoes when a whole copy came with more after it (or
    // alone, where the reply cannot be a copy), silent when a reply came with no copy before
    // it; none when it shows neither.
    std::optional<LineEcho> ShowsEcho() const;
    std::size_t Received() const { return received_; }

  private:
    enum class Echo { none, taken, lone, missing, pending, undecided };
    struct Part {
        Echo echo = Echo::none;
        std::size_t offset = 0;  // where the reply starts in the window
    };
    static constexpr std::size_t kAll = SIZE_MAX;  // the cut frame is all of the reply

    Part ReplyPart() const;
    std::span<const std::uint8_t> Reply(const Part& part) const;
    std::uint16_t ReplyCrc(const Part& part) const;
    std::optional<std::size_t> CutLength(std::span<const std::uint8_t> reply) const;
    std::size_t ExpectedLength(std::span<const std::uint8_t> reply) const;
    std::optional<std::uint16_t> Quantity() const;
    Judgement Judged() const;
    Judgement ModbusVerdict(const Part& part) const;
    Judgement FrameVerdict(std::span<const std::uint8_t> reply, std::size_t replySize,
                           std::size_t frameSize) const;
    std::vector<std::uint16_t> Values(std::span<const std::uint8_t> frame) const;

    std::vector<std::uint8_t> request_;
    const ReplyRules* rules_;
    bool modbus_;
    std::array<std::uint8_t, KeptBytes> kept_{};
    std::size_t received_ = 0;
    bool copy_ = true;  // every byte so far, up to the request's length, is the request's
    // CRC registers over the whole window and over what follows the request's length.
    std::uint16_t crcAll_ = checksum::kCrc16Initial;
    std::uint16_t crcAfterCopy_ = checksum::kCrc16Initial;
};

}  // namespace modbus
