#include "LineBreak.h"

#include <algorithm>

namespace wire {

void LineBreak::Arm(std::chrono::milliseconds length) {
    length_ = length;
    state_ = length.count() > 0 ? State::armed : State::idle;
}

std::optional<LineBreak::Clock::time_point> LineBreak::Serve(Device& device, bool blockWaiting,
                                                             bool stopping, Clock::time_point now) {
    if (state_ == State::holding && &device != device_) {
        state_ = State::idle;  // that device was lost; the one back here is not in break
    }
    if (state_ == State::armed && blockWaiting && !stopping) {
        // A device that cannot break sends the block at once; the opening said what it is.
        state_ = device.SetBreak(true) ? State::holding : State::idle;
        // Counted from when the break went out, which may be well after now on a busy machine.
        now = std::max(now, Clock::now());
        until_ = now + length_;
        device_ = &device;
    }
    if (state_ != State::holding) {
        return std::nullopt;
    }
    if (now < until_ && !stopping) {
        return until_;
    }
    device.SetBreak(false);
    state_ = State::idle;
    return std::nullopt;
}

}  // namespace wire
