#pragma once
// Requests cut out of what a slave reads, by their structure and CRC: a frame whose length its
// function and byte count fix is taken as soon as it is whole and its CRC good, so a reply
// need not wait for the silence after it; a function whose length the protocol does not fix
// here is taken at the silence of 3.5 characters after it. Bytes that make no good frame are
// dropped at the next silence, as one frame with a bad CRC.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace serve {

class FrameCutter {
  public:
    using Clock = std::chrono::steady_clock;

    struct Cut {
        bool good = false;  // a whole frame with its CRC; else what was dropped
        std::vector<std::uint8_t> bytes;
        Clock::time_point end;  // when its last byte was read
    };

    explicit FrameCutter(Clock::duration quiet) : quiet_(quiet) {}

    // Bytes read at at; each cut they complete goes to cuts.
    void Add(std::span<const std::uint8_t> bytes, Clock::time_point at, std::vector<Cut>& cuts);
    // When the silence ends that would cut what waits; none while nothing waits.
    std::optional<Clock::time_point> QuietAt() const;
    // The silence reached now: what waits is cut (to cuts) if the silence has ended.
    void Quiet(Clock::time_point now, std::vector<Cut>& cuts);
    // Bytes waiting for more or for the silence.
    bool Waiting() const { return !pending_.empty(); }

  private:
    void Take(std::vector<Cut>& cuts);

    Clock::duration quiet_;
    std::vector<std::uint8_t> pending_;
    Clock::time_point lastAt_{};
    bool broken_ = false;  // what waits makes no good frame: dropped at the silence
};

}  // namespace serve
