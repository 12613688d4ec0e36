// Losing the device and finding it again, on the worker thread of TApdComPort.
//
// A USB adapter pulled out and plugged in again comes back as a new device under the same name
// (or the same symbolic link). While the port is open the worker watches that path: on every
// notification from its folder, and once a second besides (a folder that came back, a node whose
// permissions were set late), it looks whether a character device is there again and, if so,
// opens it with the settings and the exclusive use of the first opening. Anything else under
// the path is not even opened. A pseudo-terminal is numbered afresh for every new terminal, so
// one that shows up under the lost one's number is somebody else's and is left alone.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "ApdComPortImpl.h"

namespace port {
namespace {

// The device numbers of pseudo-terminal slaves.
bool IsPseudoTerminal(dev_t device) {
    constexpr unsigned kFirstMajor = 136;
    constexpr unsigned kMajors = 8;
    return ::major(device) >= kFirstMajor && ::major(device) < kFirstMajor + kMajors;
}

const char* KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return S_ISBLK(mode) ? "a block device" : "something else";
}

}  // namespace

void TApdComPort::Impl::LoseDevice() {
    std::shared_ptr<SerialDevice> lost;
    {
        std::lock_guard lock(mutex_);
        lost = std::move(device_);
        transmit_.Clear();  // these bytes can never go out
    }
    lostDevice_ = lost->DeviceNumber();
    lost.reset();  // closed here, unless a write on the host thread still holds it
    (void)std::fprintf(stderr, "Morvik: %s is gone; waiting for it to come back\n",
                       deviceName_.c_str());
    watch_.emplace(devicePath_);
    nextLook_ = Clock::now() + LookAgainAfter;
    lastProblem_.clear();
}

void TApdComPort::Impl::TryReconnect() {
    nextLook_ = Clock::now() + LookAgainAfter;
    watch_->Renew();
    struct stat status {};
    if (::stat(devicePath_.c_str(), &status) != 0) {
        return;  // not back yet
    }
    if (!S_ISCHR(status.st_mode)) {
        SayOnce(deviceName_ + " is " + KindOf(status.st_mode) + ", not a serial device");
        return;
    }
    if (IsPseudoTerminal(status.st_rdev) && status.st_rdev == lostDevice_) {
        SayOnce(deviceName_ + " is another terminal now, under the lost one's number");
        return;
    }
    std::shared_ptr<SerialDevice> device;
    try {
        device = std::make_shared<SerialDevice>(devicePath_, portName_, openLine_);
    } catch (const EAPDException& problem) {
        SayOnce(problem.what());
        return;
    } catch (const std::exception&) {
        return;  // no memory: try again at the next look
    }
    {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        gone_ = false;
        // Bytes before the loss and after the return are not one stream.
        triggers_.ResetMatches();
    }
    watch_.reset();
    (void)std::fprintf(stderr, "Morvik: %s is back\n", deviceName_.c_str());
}

void TApdComPort::Impl::SayOnce(const std::string& problem) {
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        (void)std::fprintf(stderr, "Morvik: %s; still waiting\n", problem.c_str());
    }
}

}  // namespace port
