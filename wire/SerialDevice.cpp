/*
 * Opens a terminal for one owner, sets it up in raw mode, moves bytes without blocking and puts
 * the line back at the end. The constructor works in a fixed order and records what undoing needs
 * in saved_, applied_, savedRs485_ and exclusive_; its catch block and the destructor act on that.
 * The originals also go to signalRestore_ before the line is changed. With marking on, reads pass
 * through marks_, which takes the driver's error marks out of the data.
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

#include "Rs485Mapping.h"
#include "TerminalReconnection.h"
#include "TermiosRate.h"
#include "posix/RetryInterrupted.h"
#include "wire/OpenError.h"
#include "wire/Wire.h"

namespace wire {
namespace {

// Errors of a terminal whose hardware went away; reads and writes report them as gone, not failed.
bool IsGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// What a driver answers an ioctl it does not have.
bool IsNotSupported(int error) {
    return error == ENOTTY || error == EINVAL;
}

std::string LinesNamed(int lines) {
    if (lines == (TIOCM_DTR | TIOCM_RTS)) {
        return "DTR and RTS";
    }
    return lines == TIOCM_DTR ? "DTR" : "RTS";
}

}  // namespace

// The constructor's own findings come through here too: ENOTTY for a path that is no terminal,
// EBUSY for another program's exclusive mark. EWOULDBLOCK is flock's answer when the lock is held.
void ThrowOpenError(const std::string& deviceName, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENODEV:
        case ENXIO:
        case EIO:
            throw Unavailable("Serial device " + deviceName + " does not exist");
        case ENOTTY:
            throw Unavailable(deviceName + " is not a serial device");
        case EBUSY:
        case EWOULDBLOCK:
            throw Unavailable("Serial device " + deviceName + " is in use by another program");
        case EMFILE:
        case ENFILE:
            throw Unavailable("No room to open serial device " + deviceName + ": " +
                              os::ErrorText(error));
        case EACCES:
        case EPERM:
        case EROFS:
            throw Refused("No access to serial device " + deviceName +
                          ": the user needs read and write access to it (on Debian, "
                          "membership of the dialout group)");
        default:
            throw Refused("Cannot open serial device " + deviceName + ": " + os::ErrorText(error));
    }
}

SerialDevice::SerialDevice(const std::string& path, const std::string& portName,
                           const LineSettings& settings, const LineCalls& calls, bool markErrors)
    : name_(path + " (" + portName + ")"), calls_(&calls) {
    if (markErrors) {
        marks_.emplace(Wire::ReadSize);
    }
    if (path.empty()) {
        throw Unavailable(portName + " stands for no device");
    }
    // Look before opening: opening a FIFO or some other file is not harmless.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        ThrowOpenError(name_, errno);
    }
    if (!S_ISCHR(status.st_mode)) {
        ThrowOpenError(name_, ENOTTY);
    }
    // O_NONBLOCK keeps open from waiting for a carrier and later reads and writes from blocking;
    // O_NOCTTY keeps the terminal from becoming the process's controlling one.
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
    signalRestore_.Keep(fd_.Get());
    // A constructor that throws never reaches ~SerialDevice. Its members are destroyed, which
    // closes fd_, but changes to the line must be undone in the catch block.
    try {
        // The RS-485 mode first: setting termios (from B0) and the modem lines may raise RTS,
        // which drives a transceiver onto the bus until the driver owns it.
        ApplyRs485(settings.control.rs485);
        ApplySettings(settings);
        SetModemLines(settings.control);
        if (marks_) {
            // The driver's counters may already hold overruns from before this opening; Overruns()
            // subtracts them.
            overrunsAtOpen_ = CountedOverruns();
        }
    } catch (...) {
        // applied_ and savedRs485_ are set only after the driver took the change, so a step that
        // did not happen is not undone.
        if (applied_) {
            calls_->SetAttributes(fd_.Get(), saved_);
        }
        if (savedRs485_) {
            serial_rs485 saved = *savedRs485_;
            calls_->Control(fd_.Get(), TIOCSRS485, &saved);
        }
        ::ioctl(fd_.Get(), TIOCNXCL);
        throw;
    }
}

void SerialDevice::TakeExclusiveUse() {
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
    exclusive_ = true;
}

void SerialDevice::ApplySettings(const LineSettings& settings) {
    if (os::RetryInterrupted([&] { return ::tcgetattr(fd_.Get(), &saved_); }) != 0) {
        ThrowOpenError(name_, errno);
    }
    signalRestore_.KeepSettings(saved_);
    termios wanted = saved_;
    if (const auto refusal = MapLineSettings(wanted, settings)) {
        throw Refused("Cannot open serial device " + name_ + ": " + *refusal);
    }
    if (marks_) {
        MarkErrors(wanted);
    }
    // TCSANOW: a flush here would throw away what the device sent before we opened.
    if (calls_->SetAttributes(fd_.Get(), wanted) != 0) {
        ThrowOpenError(name_, errno);
    }
    // Set before ApplyRate, which may throw: the constructor then puts saved_ back.
    applied_ = true;
    ApplyRate(settings.baud);
}

// A rate with a termios constant was already set with the attributes; another, such as 250000, is
// set here. Both are read back, because a driver can accept a request and run at the nearest rate
// its clock gives.
void SerialDevice::ApplyRate(std::int32_t baud) {
    const auto asked = static_cast<std::uint32_t>(baud);
    if (!HasRateConstant(baud)) {
        if (const int error = SetRateOfTerminal(fd_.Get(), asked); error != 0) {
            Refuse("the driver does not take " + std::to_string(baud) +
                   " baud: " + os::ErrorText(error));
        }
    }
    if (const int error = ReadRateOfTerminal(fd_.Get(), rateInForce_); error != 0) {
        Refuse("its rate cannot be read back: " + os::ErrorText(error));
    }
    if (!line::RateWithinTolerance(asked, rateInForce_)) {
        Refuse("the rate in force is " + std::to_string(rateInForce_) + " baud, not the " +
               std::to_string(baud) + " asked (more than " +
               std::to_string(line::kRateTolerancePercent) + " % apart)");
    }
}

// Each request changes only the bits in its mask, so other modem lines keep their state; an empty
// mask makes no call.
void SerialDevice::SetModemLines(const line::Control& control) const {
    const ModemLines lines = ModemLinesOf(control);
    const auto set = [&](unsigned long request, int mask) {
        if (mask == 0 || calls_->Control(fd_.Get(), request, &mask) == 0) {
            return;
        }
        // A pseudo-terminal has no modem lines; that matters only when a level was asked for.
        const int error = errno;
        if (lines.asked != 0) {
            Refuse(IsNotSupported(error)
                       ? "the driver has no modem lines to set " + LinesNamed(lines.asked)
                       : "cannot set " + LinesNamed(lines.asked) + ": " + os::ErrorText(error));
        }
    };
    set(TIOCMBIS, lines.raise);
    set(TIOCMBIC, lines.lower);
}

// Both branches settle rs485InForce_, which InForce() reports. With no mode asked for, a driver
// that cannot answer is no error: the disabled mode passed in is taken as in force.
void SerialDevice::ApplyRs485(const line::Rs485Mode& mode) {
    serial_rs485 found{};
    if (!mode.enabled) {
        // A mode another program left is the line's as found: shown, and left alone.
        const bool read = calls_->Control(fd_.Get(), TIOCGRS485, &found) == 0;
        rs485InForce_ = read && (found.flags & SER_RS485_ENABLED) != 0 ? Rs485Of(found) : mode;
        return;
    }
    if (calls_->Control(fd_.Get(), TIOCGRS485, &found) != 0) {
        const int error = errno;
        Refuse(IsNotSupported(error) ? std::string("the driver has no RS-485 mode")
                                     : "its RS-485 mode cannot be read: " + os::ErrorText(error));
    }
    serial_rs485 wanted = MapRs485(mode);
    signalRestore_.KeepRs485(found);
    if (calls_->Control(fd_.Get(), TIOCSRS485, &wanted) != 0) {
        const int error = errno;
        Refuse(IsNotSupported(error)
                   ? std::string("the driver has no RS-485 mode")
                   : "the driver refused the RS-485 mode: " + os::ErrorText(error));
    }
    // Set before the read-back, so that a failure there still restores the mode found.
    savedRs485_ = found;
    serial_rs485 kept{};
    if (calls_->Control(fd_.Get(), TIOCGRS485, &kept) != 0) {
        Refuse("its RS-485 mode cannot be read back: " + os::ErrorText(errno));
    }
    rs485InForce_ = Rs485Of(kept);
}

void SerialDevice::Refuse(const std::string& why) const {
    throw Refused("Cannot open serial device " + name_ + ": " + why);
}

bool SerialDevice::SetBreak(bool on) {
    return os::RetryInterrupted([&] { return ::ioctl(fd_.Get(), on ? TIOCSBRK : TIOCCBRK); }) == 0;
}

void SerialDevice::InForce(LineSettings& line) const {
    line.baud = static_cast<std::int32_t>(rateInForce_);
    line.control.rs485 = rs485InForce_;
}

// Runs only after a completed constructor, so saved_ is filled and needs no look at applied_.
// signalRestore_ is declared after fd_ and therefore destroyed first, while the descriptor is
// still open.
SerialDevice::~SerialDevice() {
    const int fd = fd_.Get();
    if (OutputQueued() > 0) {
        ::tcflush(fd, TCOFLUSH);
    }
    if (savedRs485_) {
        serial_rs485 saved = *savedRs485_;
        calls_->Control(fd, TIOCSRS485, &saved);
    }
    calls_->SetAttributes(fd, saved_);
    // The exclusive mark belongs to the terminal, not the descriptor, and would outlast this
    // closing while another process has the terminal open.
    if (exclusive_) {
        ::ioctl(fd, TIOCNXCL);
    }
}

// The returned function holds the device number by value, so it may outlive this object. The
// OpenedAs given to it must outlive the TerminalReconnection, which keeps a reference.
Reconnector SerialDevice::HowToReconnect() const {
    return [lost = deviceNumber_](const OpenedAs& opened) {
        return std::make_unique<TerminalReconnection>(opened, lost);
    };
}

// Data goes before a hang-up: while a read still brings bytes the answer is done even with hungUp,
// and gone follows once one brings none. EAGAIN without a hang-up is done with count 0.
Device::IoResult SerialDevice::ReadSome(std::span<std::uint8_t> into, std::size_t& count,
                                        bool hungUp) {
    count = 0;
    const ssize_t got = into.empty() ? 0 : os::RetryInterrupted([&] {
        return ::read(fd_.Get(), into.data(), into.size());
    });
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        if (marks_) {
            // Unmarking shortens the data in place: under PARMRK a byte with a parity error
            // arrives as 0xFF, 0x00 and the byte, and a genuine 0xFF arrives doubled.
            count = marks_->Unmark(into.first(count));
        }
        return IoResult::done;
    }
    return (got < 0 && IsGoneError(errno)) || hungUp ? IoResult::gone : IoResult::done;
}

// Writes until all is taken or the driver has no room. If it takes 6 of 10 bytes and then answers
// EAGAIN, the result is done with written 6, and the other 4 are left to the caller.
Device::IoResult SerialDevice::WriteSome(std::span<const std::uint8_t> bytes,
                                         std::size_t& written) {
    written = 0;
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

// A driver that cannot tell counts as holding nothing; the destructor then skips its flush.
int SerialDevice::OutputQueued() const {
    int queued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) {
        return 0;
    }
    return std::max(queued, 0);
}

// The kernel's counters are ints; the cast to unsigned keeps one past INT_MAX from being
// sign-extended into a huge 64-bit number.
std::optional<std::uint64_t> SerialDevice::CountedOverruns() const {
    serial_icounter_struct counts{};
    if (calls_->Control(fd_.Get(), TIOCGICOUNT, &counts) != 0) {
        return std::nullopt;
    }
    // The receiver's and the flip buffer's: either way bytes that never reached a read.
    return static_cast<std::uint64_t>(static_cast<unsigned>(counts.overrun)) +
           static_cast<unsigned>(counts.buf_overrun);
}

// With 5 at the opening and 8 now the result is 3. The min turns a counter that fell below its
// starting value into 0 instead of a wrapped number.
std::optional<std::uint64_t> SerialDevice::Overruns() const {
    if (!overrunsAtOpen_) {
        return std::nullopt;
    }
    const auto now = CountedOverruns();
    return now ? std::optional<std::uint64_t>(*now - std::min(*now, *overrunsAtOpen_))
               : std::nullopt;
}

std::span<const std::uint16_t> SerialDevice::Errors() const {
    return marks_ ? marks_->Errors() : std::span<const std::uint16_t>{};
}

void SerialDevice::FlushInput() {
    ::tcflush(fd_.Get(), TCIFLUSH);
    // A mark can be split between two reads; its second half may have just been flushed, so the
    // unmarking starts afresh.
    if (marks_) {
        marks_->Reset();
    }
}

void SerialDevice::FlushOutput() {
    ::tcflush(fd_.Get(), TCOFLUSH);
}

}  // namespace wire
