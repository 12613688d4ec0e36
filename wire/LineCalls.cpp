/*
 * Hands terminal settings and ioctl requests to the system, repeating a call that a signal
 * interrupts; TCSANOW applies settings at once, without waiting for queued output.
 */
#include "LineCalls.h"

#include <sys/ioctl.h>

#include "posix/RetryInterrupted.h"

namespace wire {

int LineCalls::SetAttributes(int fd, const termios& value) const {
    return os::RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &value); });
}

int LineCalls::Control(int fd, unsigned long request, void* argument) const {
    return os::RetryInterrupted([&] { return ::ioctl(fd, request, argument); });
}

const LineCalls& LineCalls::System() {
    static const LineCalls calls;
    return calls;
}

}  // namespace wire
