#pragma once
// The transmit side of an open port: the component's own output buffer of OutSize bytes in
// front of the driver's queue.
//
// A write puts what the device takes at once into the driver and keeps the rest here; the worker
// moves it on whenever poll() says the device is writable. Nothing waits for the wire, so the
// host thread never blocks on a slow or stuck line. When the device takes no byte for the
// timeout while bytes wait, they are dropped (never sent later) and the failure is kept for the
// next write to report. Not thread-safe: the owner calls it under its lock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Device.h"
#include "TermiosMapping.h"

namespace wire {

class Transmitter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Capacity = 4096;

    // Sends what the device takes now and keeps the rest. The caller checks that the block
    // fits (Free()); a larger one throws std::length_error and nothing is sent. gone or
    // failed: nothing was kept.
    Device::IoResult Send(Device& device, std::span<const std::uint8_t> bytes,
                          Clock::time_point now);
    // Keeps the bytes without writing any yet (they wait for a break); the same room check.
    void Hold(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // The device may take bytes again from now on: the stall is timed from here.
    void Resume(Clock::time_point now) { lastProgress_ = now; }
    // Moves waiting bytes on to the device; after a stall (no byte taken for the timeout)
    // drops them and keeps the failure.
    Device::IoResult WriteWaiting(Device& device, Clock::time_point now);

    bool Waiting() const { return size_ > 0; }
    std::size_t Buffered() const { return size_; }
    std::size_t Free() const { return Capacity - size_; }
    // Bytes the device took since this was made, for telling when a block has gone.
    std::uint64_t Taken() const { return taken_; }
    // When the waiting bytes count as stalled, unless the device takes one before.
    std::optional<Clock::time_point> StallAt() const;
    // A stall dropped bytes since the last call: the next write reports it.
    bool TakeFailure();
    void Clear() { head_ = size_ = 0; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  private:
    void Keep(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> Front() const;
    void Consume(std::size_t count);

    std::array<std::uint8_t, Capacity> ring_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t taken_ = 0;
    Clock::time_point lastProgress_{};
    std::chrono::milliseconds timeout_{20000};
    bool failed_ = false;
};

// How long closing lets pending bytes go out: the time they need on the line with a margin,
// never more than MaxSendingAtClose, so a stuck device cannot hold a closing up.
inline constexpr std::chrono::milliseconds MaxSendingAtClose{2000};
std::chrono::milliseconds SendingTimeAtClose(const LineSettings& settings, std::size_t pending);

}  // namespace wire
