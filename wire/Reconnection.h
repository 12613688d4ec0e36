#pragma once
// Finding a lost device again. The worker that lost the device owns one of these while it
// waits for it, and no other thread sees it: a terminal is watched for under its path, a
// network port is connected to again after a growing pause.

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Device.h"
#include "TermiosMapping.h"

namespace wire {

// What an open period opened, so that the same device can be opened again the same way.
struct OpenedAs {
    std::string path;
    std::string portName;    // "COM1"
    std::string deviceName;  // "/dev/ttyUSB0 (COM1)", for messages
    LineSettings line;
    Reconnector howToReconnect;  // the opened device's own
    bool markErrors = false;     // see Settings
};

class Reconnection {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~Reconnection() = default;

    // What to poll() for meanwhile (-1: nothing), and when to look again at the latest.
    virtual int Descriptor() const = 0;
    virtual short Events() const { return POLLIN; }
    virtual Clock::time_point NextLook() const = 0;
    // After a wait, with what poll() said of the descriptor: the device come back, else null.
    virtual std::shared_ptr<Device> Attempt(short revents) = 0;

    // A problem met since the last call, for the host (once, not again while it stays the
    // same): "/dev/ttyUSB0 (COM1) is a regular file, not a serial device".
    std::optional<std::string> TakeProblem();

  protected:
    void SayOnce(const std::string& problem);

  private:
    std::string lastProblem_;
    bool untold_ = false;
};

// The device of the open period, the kind decided by its path; throws as its opening does.
std::shared_ptr<Device> OpenDevice(const OpenedAs& opened);

}  // namespace wire
