#pragma once
// Finding a vanished device again. A USB adapter pulled out and plugged in again comes back as a
// new device under the same name (or the same symbolic link). The worker that lost the device
// owns one of these while it waits for it, and no other thread sees it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "PathWatch.h"
#include "SerialDevice.h"
#include "TermiosMapping.h"

namespace port {

// What an open period opened, so that the same device can be opened again the same way.
struct OpenedAs {
    std::string path;
    std::string portName;    // "COM1"
    std::string deviceName;  // "/dev/ttyUSB0 (COM1)", for messages
    LineSettings line;
};

class Reconnection {
  public:
    using Clock = std::chrono::steady_clock;
    // How often the path is looked at besides the folder's notifications.
    static constexpr std::chrono::seconds LookAgainAfter{1};

    // Tells standard error that the device is gone and starts watching its path.
    Reconnection(const OpenedAs& opened, dev_t lostDevice);

    int Descriptor() const { return watch_.Descriptor(); }  // for poll(); -1 without inotify
    Clock::time_point NextLook() const { return nextLook_; }
    // After a wait: when the watch is readable or a look is due, looks at the path and opens
    // what is there if it is the device come back; null otherwise.
    std::shared_ptr<SerialDevice> Attempt(bool readable);

  private:
    std::shared_ptr<SerialDevice> Look();
    void SayOnce(const std::string& problem);

    const OpenedAs& opened_;
    dev_t lostDevice_;
    PathWatch watch_;
    Clock::time_point nextLook_;
    std::string lastProblem_;
};

}  // namespace port
