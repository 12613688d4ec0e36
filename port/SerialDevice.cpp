/*
 * Runs a serial terminal through a non-blocking descriptor. Opening checks the path, opens it,
 * claims exclusive use, saves the terminal's settings, applies the wanted ones and raises the
 * modem lines; a failure at any step but the last throws. Reads and writes report a vanished
 * device as a result instead of throwing, and the destructor puts the saved settings back and
 * lifts the exclusive mark.
 */
#include "SerialDevice.h"
#include "posix/ErrorText.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port/ComErrors.h"
#include "posix/RetryInterrupted.h"

namespace port {
namespace {

bool IsGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

// Never returns. EOpenComm covers a device that is absent, not serial, busy or out of descriptors;
// EOpenFailed covers refused access and the rest. Callers pass errno, or a code of their own
// choice such as ENOTTY or EBUSY to get its wording.
void ThrowOpenError(const std::string& deviceName, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENODEV:
        case ENXIO:
        case EIO:
            throw EOpenComm("Serial device " + deviceName + " does not exist");
        case ENOTTY:
            throw EOpenComm(deviceName + " is not a serial device");
        case EBUSY:
        case EWOULDBLOCK:
            throw EOpenComm("Serial device " + deviceName + " is in use by another program");
        case EMFILE:
        case ENFILE:
            throw EOpenComm("No room to open serial device " + deviceName + ": " +
                            os::ErrorText(error));
        case EACCES:
        case EPERM:
        case EROFS:
            throw EOpenFailed("No access to serial device " + deviceName +
                              ": the user needs read and write access to it (on Debian, "
                              "membership of the dialout group)");
        default:
            throw EOpenFailed("Cannot open serial device " + deviceName + ": " +
                              os::ErrorText(error));
    }
}

SerialDevice::SerialDevice(const std::string& path, const std::string& portName,
                           const LineSettings& settings)
    : name_(path + " (" + portName + ")") {
    if (path.empty()) {
        throw EOpenComm(portName + " stands for no device");
    }
    // Look before opening: opening a FIFO or some other file is not harmless.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        ThrowOpenError(name_, errno);
    }
    if (!S_ISCHR(status.st_mode)) {
        ThrowOpenError(name_, ENOTTY);
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming the process's controlling one.
    fd_.Reset(os::RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd_.Valid()) {
        ThrowOpenError(name_, errno);
    }
    // What was opened may not be what was looked at.
    if (::fstat(fd_.Get(), &status) != 0) {
        ThrowOpenError(name_, errno);
    }
    if (!S_ISCHR(status.st_mode) || !::isatty(fd_.Get())) {
        ThrowOpenError(name_, ENOTTY);
    }
    deviceNumber_ = status.st_rdev;
    TakeExclusiveUse();
    // The destructor does not run when the constructor throws, so the exclusive mark is lifted
    // here; it belongs to the terminal, not to this descriptor.
    try {
        ApplySettings(settings);
    } catch (...) {
        ::ioctl(fd_.Get(), TIOCNXCL);
        throw;
    }
    RaiseModemLines();
}

void SerialDevice::TakeExclusiveUse() {
    // The lock excludes programs that also use flock, while the TIOCEXCL mark below makes later
    // opens by ordinary users fail. A lock held elsewhere gives EWOULDBLOCK, reported as in use.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        ThrowOpenError(name_, errno);
    }
    // Root passes TIOCEXCL at open, so look for another program's mark ourselves.
    int markedExclusive = 0;
    if (::ioctl(fd_.Get(), TIOCGEXCL, &markedExclusive) == 0 && markedExclusive != 0) {
        ThrowOpenError(name_, EBUSY);
    }
    if (::ioctl(fd_.Get(), TIOCEXCL) != 0) {
        ThrowOpenError(name_, errno);
    }
    // Set only once the mark is our own, so the destructor never lifts another program's.
    exclusive_ = true;
}

void SerialDevice::ApplySettings(const LineSettings& settings) {
    if (os::RetryInterrupted([&] { return ::tcgetattr(fd_.Get(), &saved_); }) != 0) {
        ThrowOpenError(name_, errno);
    }
    // Starts from the saved state, so whatever the mapping does not touch keeps its value, and
    // saved_ stays as found for the destructor.
    termios wanted = saved_;
    if (const auto refusal = MapLineSettings(wanted, settings)) {
        throw EOpenFailed("Cannot open serial device " + name_ + ": " + *refusal);
    }
    // TCSANOW: a flush here would throw away what the device sent before we opened.
    if (os::RetryInterrupted([&] { return ::tcsetattr(fd_.Get(), TCSANOW, &wanted); }) != 0) {
        ThrowOpenError(name_, errno);
    }
}

void SerialDevice::RaiseModemLines() const {
    // A pseudo-terminal has no modem lines and refuses this; a real port raises them.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    os::RetryInterrupted([&] { return ::ioctl(fd_.Get(), TIOCMBIS, &lines); });
}

SerialDevice::~SerialDevice() {
    const int fd = fd_.Get();
    // Closing a terminal can wait for its queued output to drain, so what is still queued is
    // dropped first.
    if (OutputQueued() > 0) {
        ::tcflush(fd, TCOFLUSH);
    }
    os::RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &saved_); });
    if (exclusive_) {
        ::ioctl(fd, TIOCNXCL);
    }
}

Device::IoResult SerialDevice::ReadSome(short revents, std::span<std::uint8_t> into,
                                        std::size_t& count) {
    count = 0;
    const ssize_t got = into.empty() ? 0 : os::RetryInterrupted([&] {
        return ::read(fd_.Get(), into.data(), into.size());
    });
    // Bytes count before a hang-up: data that came before the device vanished is handed over
    // first, and gone is reported by a later call that reads nothing.
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return IoResult::done;
    }
    // With nothing read and no hang-up, as on EAGAIN, the result is done with a count of 0. An
    // empty span skips the read, so revents alone decides.
    const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return (got < 0 && IsGoneError(errno)) || hungUp ? IoResult::gone : IoResult::done;
}

Device::IoResult SerialDevice::WriteSome(std::span<const std::uint8_t> bytes,
                                         std::size_t& written) {
    written = 0;
    // written is valid for every result. If the driver takes 60 of 100 bytes and then answers
    // EAGAIN, the result is done with written at 60, and the caller keeps the other 40.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd_.Get(), bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && IsGoneError(errno)) {
            return IoResult::gone;
        }
        if (count < 0 && errno != EAGAIN) {
            return IoResult::failed;
        }
        break;  // no room now
    }
    return IoResult::done;
}

// A device that cannot answer, such as one that is gone, counts as having nothing queued.
int SerialDevice::OutputQueued() const {
    int queued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) {
        return 0;
    }
    return std::max(queued, 0);
}

void SerialDevice::FlushInput() {
    ::tcflush(fd_.Get(), TCIFLUSH);
}

void SerialDevice::FlushOutput() {
    ::tcflush(fd_.Get(), TCOFLUSH);
}

}  // namespace port
