#pragma once
// A slave's own reply heard back on an echoing line (a two-wire bus whose adapter hears what
// it sends): what it reads while the reply goes out, and an exact copy of the reply right after
// it, are the echo and are no request. A copy must start within the quiet after the reply's
// last byte is due and go on without a gap of that quiet; bytes that begin like the reply are
// held until the copy is whole, and given back when a byte differs or the quiet passes first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace serve {

class ReplyEcho {
  public:
    using Clock = std::chrono::steady_clock;

    struct Heard {
        std::vector<std::uint8_t> echo;  // the reply's own bytes, dropped
        std::vector<std::uint8_t> rest;  // the line's, in order
    };

    explicit ReplyEcho(Clock::duration quiet) : quiet_(quiet) {}

    // The reply was handed to the line; its echo may come from now on.
    void Expect(std::span<const std::uint8_t> reply);
    // Its last byte is due on the wire at due.
    void Due(Clock::time_point due);
    // bytes read at at; sending: the reply is still going out.
    Heard Take(std::span<const std::uint8_t> bytes, Clock::time_point at, bool sending);
    // When the wait for the rest of a copy ends; none while none is awaited, nothing is held
    // (Take gives later bytes to the line by their stamp) or the reply's due time is not known.
    std::optional<Clock::time_point> Until() const;
    // The wait ended at now, if its time has come: the bytes it held are the line's.
    std::vector<std::uint8_t> Expire(Clock::time_point now);

  private:
    Clock::duration quiet_;
    std::vector<std::uint8_t> reply_;
    std::size_t heard_ = 0;
    std::vector<std::uint8_t> held_;  // the start of a copy, after the reply went out
    bool awaited_ = false;
    std::optional<Clock::time_point> until_;
};

}  // namespace serve
