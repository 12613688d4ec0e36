#include "ReadPacer.h"

#include <algorithm>

namespace wire {

std::chrono::milliseconds ReadPacer::AfterRead(std::size_t bytes, bool large,
                                               Clock::time_point now) {
    // A read after more than two windows without one starts a new stream of unknown rate; its
    // bytes came before the window that starts with it.
    const bool starts = !reading_ || now - lastRead_ > 2 * Window;
    lastRead_ = now;
    if (starts) {
        reading_ = true;
        known_ = false;
        windowStart_ = now;
        windowBytes_ = 0;
        return large ? std::chrono::milliseconds(0) : ShortPause;
    }
    windowBytes_ += bytes;
    const auto elapsed = now - windowStart_;
    if (elapsed >= Window) {
        rate_ = static_cast<std::size_t>(static_cast<double>(windowBytes_) *
                                         std::chrono::duration<double>(Window).count() /
                                         std::chrono::duration<double>(elapsed).count());
        known_ = true;
        windowStart_ = now;
        windowBytes_ = 0;
    }
    if (large) {
        return std::chrono::milliseconds(0);
    }
    if (!known_) {
        return ShortPause;
    }
    if (rate_ == 0) {
        return SlowPause;
    }
    const auto block = std::chrono::duration_cast<std::chrono::milliseconds>(
        Window * static_cast<long long>(BlockBytes) / static_cast<long long>(rate_));
    return std::clamp(block, ShortPause, SlowPause);
}

}  // namespace wire
