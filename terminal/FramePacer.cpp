#include "terminal/FramePacer.h"

#include <algorithm>

std::int64_t FramePacer::delay(std::int64_t now) const {
    if (!lastFrame_ || interval_ <= 0) {
        return 0;
    }
    // A clock read before the last frame (the caller's clocks disagree) waits no longer than one
    // interval.
    const std::int64_t since = std::max<std::int64_t>(0, now - *lastFrame_);
    return std::max<std::int64_t>(0, interval_ - since);
}
