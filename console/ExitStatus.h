#pragma once
// The exit statuses of a run without a window, for scripts to test.

namespace console::exitstatus {

inline constexpr int kAnswered = 0;        // every request answered
inline constexpr int kUnanswered = 1;      // one was not, or the run ended early
inline constexpr int kRefused = 2;         // a bad option, or a request that cannot be sent
inline constexpr int kNotOpened = 3;       // the port did not open
inline constexpr int kSignalBase = 128;    // plus the signal: 130 Ctrl-C, 143 SIGTERM
inline constexpr int kOutputClosed = 141;  // 128 + SIGPIPE: nobody reads standard output

}  // namespace console::exitstatus
