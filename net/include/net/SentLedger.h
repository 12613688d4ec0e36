#pragma once
// What went out on a telnet connection, raw byte by raw byte: data, or bytes of our own (our
// commands, the second halves of doubled 0xFF bytes). The socket only says how many raw bytes
// it still holds; the ledger says how many data bytes are among them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace net {

class SentLedger {
  public:
    // The socket took count more raw bytes, all data or all our own.
    void Data(std::size_t count) { total_ += count; }
    void Own(std::size_t count);
    std::uint64_t Total() const { return total_; }
    // The data bytes among the last queued raw bytes taken, which the socket still holds.
    // Forgets what has left.
    std::size_t DataAmong(std::size_t queued);

  private:
    struct Run {
        std::uint64_t start;  // position among the raw bytes taken
        std::uint64_t length;
    };
    std::uint64_t total_ = 0;
    std::deque<Run> own_;  // oldest first
    std::uint64_t ownTotal_ = 0;
};

// How much of data went out when the socket took sent raw bytes of its escaped form (every
// 0xFF doubled); entered into ledger. When the cut fell between the two halves of a doubled
// byte, that data byte counts as sent and its second half is owed: it must go out, as our own,
// before anything else.
struct EscapedCut {
    std::size_t data = 0;
    bool owesSecondHalf = false;
};
EscapedCut CutEscaped(std::span<const std::uint8_t> data, std::size_t sent, SentLedger& ledger);

}  // namespace net
