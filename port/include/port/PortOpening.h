#pragma once
// An opening of the port that the host waits for on its own terms: beside a signal descriptor,
// or in its event loop under a modal box with a Cancel button, so that nothing blocks while a
// network port is looked up, connected and negotiated. A serial device opens at once.
//
// On the host thread, one step at a time; the port must outlive it. Destroying an opening
// that is not done gives it up: the port stays closed, and a name lookup still running is
// left to end on its own.

#include <chrono>
#include <memory>

namespace port {

class PortOpening {
  public:
    using Clock = std::chrono::steady_clock;

    struct State;
    explicit PortOpening(std::unique_ptr<State> state);
    ~PortOpening();
    PortOpening(const PortOpening&) = delete;
    PortOpening& operator=(const PortOpening&) = delete;

    // The port is open.
    bool Done() const;
    // Until done: what to poll for next (the descriptor changes between steps) and until when.
    int Descriptor() const;
    short Events() const;
    Clock::time_point Deadline() const;
    // After a poll of Descriptor() for Events(), with what it said (0 when it timed out): true
    // once the port is open. Throws as SetOpen(true) does; the port stays closed then.
    bool Step(short revents);

  private:
    std::unique_ptr<State> state_;
};

}  // namespace port
