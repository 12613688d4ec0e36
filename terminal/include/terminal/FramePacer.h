#pragma once
// When the terminal's changes reach the screen. A change after a quiet spell shows at once, so a
// reply is seen within one frame; while changes keep coming, frames come no closer together than
// the interval, so a stream costs the same number of frames a second however fast it runs.
// Times are milliseconds on one steady clock, passed in by the caller.

#include <cstdint>
#include <optional>

class FramePacer {
  public:
    explicit FramePacer(std::int64_t interval) : interval_(interval) {}

    void setInterval(std::int64_t interval) { interval_ = interval; }
    std::int64_t interval() const { return interval_; }

    // How long a change made at `now` waits before its frame may be painted.
    std::int64_t delay(std::int64_t now) const;
    // A frame was painted at `now`, on schedule or asked for at once.
    void painted(std::int64_t now) { lastFrame_ = now; }

  private:
    std::int64_t interval_;
    std::optional<std::int64_t> lastFrame_;
};
