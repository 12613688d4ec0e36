#pragma once
// An eventfd that wakes a thread blocked in poll(): closing a descriptor under a blocked
// poll() does not wake it, writing to this does.

#include "posix/UniqueFd.h"

namespace os {

class WakeupFd {
  public:
    // Throws std::system_error (its code the errno) when no descriptor is left.
    WakeupFd();
    int Descriptor() const { return fd_.Get(); }
    // Any thread; async-signal-safe.
    void Signal() const;
    // Takes the signals given so far, so poll() waits again.
    void TakeSignals() const;

  private:
    UniqueFd fd_;
};

}  // namespace os
