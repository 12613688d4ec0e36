#pragma once
// How long the worker waits after a read before it reads again, as a USB adapter's latency
// timer holds back what trickles in: a stream of small writes is then read, matched and handed
// to the host in blocks instead of waking both threads for every write. The pause is the time
// the stream takes to bring a block of BlockBytes at its rate (measured over windows of Window),
// at most SlowPause and at least ShortPause, so that what piles up in the kernel meanwhile stays
// a few KB even at a megabyte a second; ShortPause while the rate is not known yet (the start of
// a stream). A large read is never followed by a pause, and the first bytes after a quiet spell
// are read at once.

#include <chrono>
#include <cstddef>

namespace wire {

class ReadPacer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Window{20};
    static constexpr std::chrono::milliseconds SlowPause{30};
    static constexpr std::chrono::milliseconds ShortPause{4};
    static constexpr std::size_t BlockBytes = 4096;

    // After a read of bytes at now; large: the read filled half its room or more.
    std::chrono::milliseconds AfterRead(std::size_t bytes, bool large, Clock::time_point now);

  private:
    bool reading_ = false;  // a stream is being read
    bool known_ = false;    // a whole window of it was measured
    Clock::time_point lastRead_{};
    Clock::time_point windowStart_{};
    std::size_t windowBytes_ = 0;
    std::size_t rate_ = 0;  // bytes per Window in the last whole window
};

}  // namespace wire
