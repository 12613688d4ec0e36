#pragma once
// What a listening run counts for its summary: per unit its requests, replies, exceptions, CRC
// errors and requests with no reply, and its reply times (min, median, p95, max) kept in a
// histogram of fixed size, so that a run of any length holds the same memory.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/Pairing.h"

namespace monitor {

class ReplyTimes {
  public:
    void Add(std::chrono::microseconds time);
    std::size_t Count() const { return count_; }
    std::chrono::microseconds Min() const { return min_; }
    std::chrono::microseconds Max() const { return max_; }
    // The time at fraction (0.5 the median) of those added, to about 1 %.
    std::chrono::microseconds At(double fraction) const;
    // Bins of 1 % from 1 us to past 100 s.
    static constexpr std::size_t kBins = 1900;

  private:
    std::vector<std::uint32_t> bins_;  // empty until the first
    std::size_t count_ = 0;
    std::chrono::microseconds min_{0};
    std::chrono::microseconds max_{0};
};

struct UnitTally {
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t crcErrors = 0;
    std::uint64_t noReplies = 0;
    std::uint64_t failed = 0;  // exchanges whose verdict did not pass, broadcasts aside
    ReplyTimes times;
};

class Tally {
  public:
    void Add(const Seen& seen);

    std::uint64_t Exchanges() const { return exchanges_; }
    std::uint64_t Failed() const { return failed_; }
    std::uint64_t NoiseBytes() const { return noiseBytes_; }
    std::uint64_t Unpaired() const { return unpaired_; }
    std::uint64_t GoodFrames() const { return goodFrames_; }
    // The bytes port's driver received in error (CutFrame::errors), in frames and noise.
    std::uint64_t ErrorBytes(int port) const;
    // The units seen, lowest first, with their counts.
    std::vector<std::pair<int, const UnitTally*>> Units() const;

  private:
    UnitTally& Unit(std::uint8_t unit);

    std::array<std::unique_ptr<UnitTally>, 256> units_{};
    std::uint64_t exchanges_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t noiseBytes_ = 0;
    std::uint64_t unpaired_ = 0;
    std::uint64_t goodFrames_ = 0;
    std::array<std::uint64_t, 2> errorBytes_{};
};

}  // namespace monitor
