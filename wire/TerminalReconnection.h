#pragma once
// A terminal found again. A USB adapter pulled out and plugged in again comes back as a new
// device under the same name (or the same symbolic link).

#include <sys/types.h>

#include "PathWatch.h"
#include "Reconnection.h"

namespace wire {

class TerminalReconnection final : public Reconnection {
  public:
    // How often the path is looked at besides the folder's notifications.
    static constexpr std::chrono::seconds LookAgainAfter{1};

    TerminalReconnection(const OpenedAs& opened, dev_t lostDevice);

    int Descriptor() const override { return watch_.Descriptor(); }  // -1 without inotify
    Clock::time_point NextLook() const override { return nextLook_; }
    // When the watch is readable or a look is due, looks at the path and opens what is there
    // if it is the device come back.
    std::shared_ptr<Device> Attempt(short revents) override;

  private:
    std::shared_ptr<Device> Look();

    const OpenedAs& opened_;
    dev_t lostDevice_;
    PathWatch watch_;
    Clock::time_point nextLook_;
};

}  // namespace wire
