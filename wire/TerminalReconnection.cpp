// While the port is open the worker watches a lost device's path: on every notification from
// its folder, and once a second besides (a folder that came back, a node whose permissions were
// set late), it looks whether a character device is there again and, if so, opens it with the
// settings and the exclusive use of the first opening. Anything else under the path is not even
// opened. A pseudo-terminal is numbered afresh for every new terminal, so one that shows up
// under the lost one's number is somebody else's and is left alone.
#include "TerminalReconnection.h"
#include "SerialDevice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "wire/OpenError.h"

namespace wire {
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

TerminalReconnection::TerminalReconnection(const OpenedAs& opened, dev_t lostDevice)
    : opened_(opened),
      lostDevice_(lostDevice),
      watch_(opened.path),
      nextLook_(Clock::now() + LookAgainAfter) {}

std::shared_ptr<Device> TerminalReconnection::Attempt(short revents) {
    const bool notified = (revents & POLLIN) != 0 && watch_.ReadEvents();
    if (!notified && Clock::now() < nextLook_) {
        return nullptr;
    }
    nextLook_ = Clock::now() + LookAgainAfter;
    watch_.Renew();
    return Look();
}

std::shared_ptr<Device> TerminalReconnection::Look() {
    struct stat status {};
    if (::stat(opened_.path.c_str(), &status) != 0) {
        return nullptr;  // not back yet
    }
    if (!S_ISCHR(status.st_mode)) {
        SayOnce(opened_.deviceName + " is " + KindOf(status.st_mode) + ", not a serial device");
        return nullptr;
    }
    if (IsPseudoTerminal(status.st_rdev) && status.st_rdev == lostDevice_) {
        SayOnce(opened_.deviceName + " is another terminal now, under the lost one's number");
        return nullptr;
    }
    try {
        return std::make_shared<SerialDevice>(opened_.path, opened_.portName, opened_.line,
                                              LineCalls::System(), opened_.markErrors);
    } catch (const OpenError& problem) {
        SayOnce(problem.what());
    } catch (const std::exception&) {
        // No memory: try again at the next look.
    }
    return nullptr;
}

}  // namespace wire
