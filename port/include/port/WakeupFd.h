#pragma once
// An eventfd that wakes a thread blocked in poll(): closing a descriptor under a blocked
// poll() does not wake it, writing to this does.

#include "posix/UniqueFd.h"

namespace port {

class WakeupFd {
  public:
    // Throws EOpenComm when no descriptor is left.
    WakeupFd();
    int Descriptor() const { return fd_.Get(); }
    void Signal() const;
    // Takes the signals given so far, so poll() waits again.
    void TakeSignals() const;

  private:
    os::UniqueFd fd_;
};

}  // namespace port
