#pragma once
// The GUI thread's messages handled until a deadline, sleeping in the event loop meanwhile.

#include <chrono>
#include <limits>

namespace messagepump {

// Qt's timers take an int of milliseconds and refuse a negative one, so a longer wait (a pause
// typed far below its range) must be slept in steps.
inline constexpr std::chrono::milliseconds LongestTimerStep{std::numeric_limits<int>::max()};

// Handles what is waiting at once, then sleeps in the event loop until the deadline, handling
// whatever comes meanwhile, in steps of at most longestStep.
void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds longestStep = LongestTimerStep);

}  // namespace messagepump
