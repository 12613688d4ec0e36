#pragma once
// A break before the next bytes that go out. The host arms it; the first block written after
// that waits in the transmit buffer instead of going to the device, and the worker holds the
// line in break for the break's length (a deadline of its poll, never a sleep), releases it,
// and then lets the block go. Flushing the buffers meanwhile does not disarm it: the break
// comes after them. Not thread-safe: the port calls it under its lock.

#include <chrono>
#include <optional>

#include "Device.h"

namespace wire {

class LineBreak {
  public:
    using Clock = std::chrono::steady_clock;

    void Arm(std::chrono::milliseconds length);
    void Disarm() { state_ = State::idle; }
    // A block written now must wait for the break.
    bool Armed() const { return state_ == State::armed; }
    std::chrono::milliseconds Length() const { return length_; }
    // The line is in break: no data may be written.
    bool Holding() const { return state_ == State::holding; }

    // Worker: starts the break once a block waits for it and ends it when it is due, or at
    // once when the port is closing. Returns when to come back, while the break holds.
    std::optional<Clock::time_point> Serve(Device& device, bool blockWaiting, bool stopping,
                                           Clock::time_point now);

  private:
    enum class State { idle, armed, holding };

    State state_ = State::idle;
    std::chrono::milliseconds length_{0};
    Clock::time_point until_{};
    const Device* device_ = nullptr;  // the one in break
};

}  // namespace wire
