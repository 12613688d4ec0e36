#pragma once
// What the worker reads and writes: a serial device, or a connection to a serial port that
// another machine serves. Both are polled the same way on one descriptor.
//
// Not thread-safe: the port calls a device only under its lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "TermiosMapping.h"

namespace wire {

class Reconnection;
struct OpenedAs;

// How to find a lost device again; a device gives its own, so the kind of device is decided
// once, when it is opened.
using Reconnector = std::function<std::unique_ptr<Reconnection>(const OpenedAs& opened)>;

class Device {
  public:
    enum class IoResult { done, gone, failed };

    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual int Descriptor() const = 0;
    // "/dev/ttyS0 (COM1)", "rfc2217://host:2000 (COM1)", for messages.
    virtual const std::string& Name() const = 0;
    // How to look for this device once it is gone. Small enough to be kept without allocating.
    virtual Reconnector HowToReconnect() const = 0;

    // Reads what the device has into into; count: the data bytes taken. hungUp: poll() reported
    // a hang-up or an error. gone when the device went away.
    virtual IoResult ReadSome(std::span<std::uint8_t> into, std::size_t& count, bool hungUp) = 0;
    // The positions in the last ReadSome's data of the bytes received in error (Crossing::errors).
    virtual std::span<const std::uint16_t> Errors() const { return {}; }
    // Bytes the driver lost since the opening before they could be read (overruns); none when
    // it does not count them.
    virtual std::optional<std::uint64_t> Overruns() const { return std::nullopt; }
    // Data the device holds already, so that the next ReadSome has some without poll().
    virtual bool HasInput() const { return false; }
    // Writes what the device takes without waiting; written: how many of bytes it took, done
    // also when it took fewer, or none, for lack of room.
    virtual IoResult WriteSome(std::span<const std::uint8_t> bytes, std::size_t& written) = 0;
    // Bytes the device holds for sending that are not data; the worker asks poll() for room
    // while there are any, and they go before more data.
    virtual bool HoldsOutput() const { return false; }
    virtual IoResult WriteHeld() { return IoResult::done; }
    // Data bytes written that have not left this machine yet; 0 when it cannot tell.
    virtual int OutputQueued() const = 0;
    // What OutputQueued counts still has to cross the line at its rate (a terminal's driver);
    // false when it only has to leave the machine (a socket).
    virtual bool DrainsAtLineRate() const { return false; }
    // Why the device went, when it was for something it was sent rather than a hang-up:
    // "the server sent a subnegotiation longer than 4096 bytes". Empty otherwise.
    virtual std::string WhyGone() const { return {}; }
    virtual void FlushInput() = 0;
    virtual void FlushOutput() = 0;
    // Starts or ends a break on the line; false when the device cannot.
    virtual bool SetBreak(bool /*on*/) { return false; }
    // Overwrites what the device knows to be in force of the settings it was opened with.
    virtual void InForce(LineSettings& /*line*/) const {}
};

}  // namespace wire
