#pragma once
// What the worker reads and writes: a serial device, or a connection to a serial port that
// another machine serves. Both are polled the same way on one descriptor.
//
// Not thread-safe: the port calls a device only under its lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "TermiosMapping.h"

namespace port {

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

    // Reads what the device has into into, after poll() gave revents; count: the data bytes
    // taken (a network device's own commands are not data). gone when the device went away.
    virtual IoResult ReadSome(short revents, std::span<std::uint8_t> into, std::size_t& count) = 0;
    // Data the device holds already, so that the next ReadSome has some without poll().
    virtual bool HasInput() const { return false; }
    // Writes what the device takes without waiting; written: how many of bytes it took, done
    // also when it took fewer, or none, for lack of room.
    virtual IoResult WriteSome(std::span<const std::uint8_t> bytes, std::size_t& written) = 0;
    // Bytes of the device's own (commands, half of a doubled byte) that wait for room; the
    // worker asks poll() for room while there are any.
    virtual bool OwnOutputWaiting() const { return false; }
    virtual IoResult WriteOwnOutput() { return IoResult::done; }
    // Data bytes written that have not left this machine yet; 0 when it cannot tell.
    virtual int OutputQueued() const = 0;
    virtual void FlushInput() = 0;
    virtual void FlushOutput() = 0;
    // Starts or ends a break on the line; false when the device cannot.
    virtual bool SetBreak(bool /*on*/) { return false; }
    // Overwrites what the device knows to be in force of the settings it was opened with.
    virtual void InForce(LineSettings& /*line*/) const {}
};

}  // namespace port
