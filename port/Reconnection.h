#pragma once
// Finding a lost device again. The worker that lost the device owns one of these while it
// waits for it, and no other thread sees it: a terminal is watched for under its path, a
// network port is connected to again after a growing pause.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "Device.h"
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

    virtual ~Reconnection() = default;

    // What to poll() for meanwhile (-1: nothing), and when to look again at the latest.
    virtual int Descriptor() const = 0;
    virtual short Events() const { return POLLIN; }
    virtual Clock::time_point NextLook() const = 0;
    // After a wait, with what poll() said of the descriptor: the device come back, else null.
    virtual std::shared_ptr<Device> Attempt(short revents) = 0;

  protected:
    // Tells standard error once about a problem (not again while it stays the same).
    void SayOnce(const std::string& problem);

  private:
    std::string lastProblem_;
};

// The device of the open period, opened again the same way; throws as its opening does.
std::shared_ptr<Device> OpenDevice(const OpenedAs& opened);

// How to look for the lost device.
std::unique_ptr<Reconnection> StartReconnection(const OpenedAs& opened, const Device& lost);

}  // namespace port
