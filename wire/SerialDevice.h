#pragma once
// The device layer: one serial device opened for exclusive use in raw mode.
//
// Exclusive use is taken before any setting is touched: an advisory flock (which other serial
// programs honour), a refusal of a device another program marked exclusive, then our own
// exclusive mark. A failed open leaves nothing behind: the descriptor is closed and the
// device's settings are untouched.
//
// Then the RS-485 mode asked for, read back as the kernel kept it, before any level is touched;
// without one asked, a mode the driver already runs is read and left as found. Then the termios
// settings, a rate without a termios constant through termios2, the rate in force read back
// (an opening whose rate is more than RateTolerancePercent away fails naming both), and the
// modem lines asked for. The RS-485 mode found at the opening is restored at the closing.

#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Device.h"
#include "ErrorMarks.h"
#include "LineCalls.h"
#include "TermiosMapping.h"
#include "posix/SavedLines.h"
#include "posix/UniqueFd.h"

namespace wire {

class SerialDevice final : public Device {
  public:
    // Throws OpenError (unavailable) when the device does not exist, is not a terminal, is in use
    // or there is no room for another descriptor, refused for anything else (access denied,
    // settings refused). A path that is not a character device is not even opened. portName
    // ("COM1") only goes into the error texts; calls sets the line's levels and modes.
    // markErrors: the driver marks bytes received in error (MarkErrors), and reads unmark them.
    SerialDevice(const std::string& path, const std::string& portName, const LineSettings& settings,
                 const LineCalls& calls = LineCalls::System(), bool markErrors = false);
    // Drops output the driver still holds (so closing cannot wait on it), restores the saved
    // settings, releases exclusive use and closes. Output the driver has passed on stays
    // passed on: a pseudo-terminal's other side can still read it.
    ~SerialDevice() override;

    int Descriptor() const override { return fd_.Get(); }
    // The device number of what was opened (st_rdev).
    dev_t DeviceNumber() const { return deviceNumber_; }
    // "/dev/ttyS0 (COM1)", for messages.
    const std::string& Name() const override { return name_; }
    // Watches the path for a terminal that is not this one.
    Reconnector HowToReconnect() const override;

    // A hang-up (POLLHUP or POLLERR, or EIO from read) is gone; a read of 0 alone proves
    // nothing on a terminal.
    IoResult ReadSome(std::span<std::uint8_t> into, std::size_t& count, bool hungUp) override;
    std::span<const std::uint16_t> Errors() const override;
    // With markErrors, where the driver counts them (TIOCGICOUNT; a pseudo-terminal does not).
    std::optional<std::uint64_t> Overruns() const override;
    // EINTR retried.
    IoResult WriteSome(std::span<const std::uint8_t> bytes, std::size_t& written) override;
    // Bytes the driver still holds for sending.
    int OutputQueued() const override;
    bool DrainsAtLineRate() const override { return true; }
    void FlushInput() override;
    void FlushOutput() override;
    // TIOCSBRK, TIOCCBRK.
    bool SetBreak(bool on) override;
    // The rate read back and the RS-485 mode the kernel kept (or runs, as found).
    void InForce(LineSettings& line) const override;

  private:
    void TakeExclusiveUse();
    void ApplySettings(const LineSettings& settings);
    void ApplyRate(std::int32_t baud);
    void SetModemLines(const line::Control& control) const;
    std::optional<std::uint64_t> CountedOverruns() const;
    void ApplyRs485(const line::Rs485Mode& mode);
    [[noreturn]] void Refuse(const std::string& why) const;

    std::string name_;
    const LineCalls* calls_;
    os::UniqueFd fd_;
    termios saved_{};
    bool applied_ = false;  // our settings replaced saved_
    std::uint32_t rateInForce_ = 0;
    std::optional<serial_rs485> savedRs485_;  // while our RS-485 mode is set
    line::Rs485Mode rs485InForce_;
    dev_t deviceNumber_ = 0;
    std::optional<ErrorMarks> marks_;  // while the driver marks errors
    std::optional<std::uint64_t> overrunsAtOpen_;
    bool exclusive_ = false;
    // What a signal handler puts back when the program cannot wait for this closing; emptied
    // before fd_ closes.
    os::SavedLine signalRestore_;
};

// The error for an errno from opening or preparing a device: unavailable or refused.
[[noreturn]] void ThrowOpenError(const std::string& deviceName, int error);

}  // namespace wire
