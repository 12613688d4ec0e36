#pragma once
// Ctrl-C and SIGTERM as a descriptor that poll() can wait on beside the port's wake-up: both
// signals are blocked in this thread and in every thread started after it, so they stay
// pending until the run takes them. Made before any other thread exists; the signals stay
// blocked for the rest of the process, so a second Ctrl-C cannot cut the summary short.

#include <csignal>

#include "posix/UniqueFd.h"

namespace console {

class SignalWatch {
  public:
    SignalWatch();
    ~SignalWatch() = default;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Descriptor() const { return fd_.Get(); }
    // The signal that came (SIGINT or SIGTERM), or 0 when none is pending.
    int Take() const;

  private:
    os::UniqueFd fd_;
};

}  // namespace console
