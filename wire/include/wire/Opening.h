#pragma once
// An opening that the host steps in its own loop (beside a signal, under a modal box), so that
// nothing blocks while a network port is looked up, connected and negotiated. A terminal opens
// at once, in the constructor.
//
// On the host thread, one step at a time. Destroying an opening that is not done gives it up;
// a name lookup still running is left to end on its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "wire/Settings.h"
#include "wire/Wire.h"

namespace wire {

class Opening {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Bound{3000};

    // Throws OpenError (for a terminal, everything its opening can fail with).
    explicit Opening(const Settings& settings);
    ~Opening();
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    // The line is open: Start() may be called.
    bool Done() const;
    // Until done: what to poll for next (the descriptor changes between steps) and until when.
    int Descriptor() const;
    short Events() const;
    Clock::time_point Deadline() const;
    // After a poll of Descriptor() for Events(), with what it said (0 when it timed out): true
    // once open. Throws OpenError; the opening is over then.
    bool Step(short revents);
    // Once done: what was opened, "/dev/ttyS0 (COM1)", and what is in force (see Wire).
    const std::string& DeviceName() const;
    line::Settings InForce() const;
    // Once done: the wire, its worker started (see Wire::Open for the listener). Once only.
    // Throws OpenError when no thread or descriptor can be had; the device is closed then.
    std::unique_ptr<Wire> Start(Listener* listener);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Opens the line on this thread as Wire::Open does, for a host with one loop: the opening is
// stepped beside descriptor, and when that turns readable and interrupted() says so, given up
// (null). The crossings are kept for Take(). Throws OpenError.
std::unique_ptr<Wire> OpenBeside(const Settings& settings, int descriptor,
                                 const std::function<bool()>& interrupted);

// A look at a network port without keeping it: connects and negotiates as an opening does
// (RFC 2217: every setting answered), then lets go. Empty when it would open; otherwise why
// not. Takes at most the opening's bound.
std::string Probe(const Settings& settings);

}  // namespace wire
