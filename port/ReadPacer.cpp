/*
 * Picks the pause that follows a read: bytes are counted from the first read on, and once at least
 * one Window has passed they become a rate, which sets the pause until the next measurement
 * replaces it.
 */
#include "ReadPacer.h"

namespace port {

std::chrono::milliseconds ReadPacer::AfterRead(std::size_t bytes, bool large,
                                               Clock::time_point now) {
    // A read after more than two windows without one starts a new stream of unknown rate.
    if (!reading_ || now - lastRead_ > 2 * Window) {
        reading_ = true;
        known_ = false;
        windowStart_ = now;
        windowBytes_ = 0;
    }
    lastRead_ = now;
    windowBytes_ += bytes;
    const auto elapsed = now - windowStart_;
    if (elapsed >= Window) {
        // Scaled to exactly one Window: 300 bytes counted over 1.5 windows give a rate of 200.
        rate_ = static_cast<std::size_t>(static_cast<double>(windowBytes_) *
                                         std::chrono::duration<double>(Window).count() /
                                         std::chrono::duration<double>(elapsed).count());
        known_ = true;
        windowStart_ = now;
        windowBytes_ = 0;
    }
    if (large || (known_ && rate_ >= FastFrom)) {
        return std::chrono::milliseconds(0);
    }
    return known_ && rate_ < SlowBelow ? SlowPause : ShortPause;
}

}  // namespace port
