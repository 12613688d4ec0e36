#pragma once
// What is left of the time until a deadline, as ppoll() takes it; none once it passed.

#include <time.h>

#include <chrono>

namespace os {

inline timespec TimeLeft(std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
        return {0, 0};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace os
