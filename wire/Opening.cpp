/*
 * Opens a port in steps that the host polls, then turns the open device into a running Wire. A
 * device that is not on the network is opened within the constructor, so Done() is true at once; a
 * network port needs Step() until then. Start() comes last and takes the device away. OpenBeside()
 * runs that whole sequence beside another descriptor, and Probe() only tries a network opening.
 */
#include "wire/Opening.h"

#include <poll.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "NetworkOpening.h"
#include "Reconnection.h"
#include "WireImpl.h"
#include "posix/ErrorText.h"
#include "posix/NetworkPath.h"
#include "posix/TimeLeft.h"
#include "wire/OpenError.h"

namespace wire {

// At most one of network and device is set. Both are empty after a failed step or once Start() has
// taken the device.
struct Opening::State {
    OpenedAs opened;
    std::optional<NetworkOpening> network;  // a network port until it is open
    std::shared_ptr<Device> device;         // once open, until started
};

Opening::Opening(const Settings& settings) : state_(std::make_unique<State>()) {
    state_->opened = {settings.path, settings.portName, {}, settings.line, {}, settings.markErrors};
    if (os::IsNetworkPath(settings.path)) {
        state_->network.emplace(state_->opened, Clock::now() + Bound);
    } else {
        state_->device = OpenDevice(state_->opened);
    }
}

// Defined here because destroying the unique_ptr needs State to be a complete type.
Opening::~Opening() = default;

bool Opening::Done() const {
    // Also true after a failed Step(), so it does not promise a device; Start() checks for that.
    return !state_->network;
}

int Opening::Descriptor() const {
    return state_->network ? state_->network->Descriptor() : -1;
}

short Opening::Events() const {
    return state_->network ? state_->network->Events() : 0;
}

Opening::Clock::time_point Opening::Deadline() const {
    // With nothing left to wait for, the present moment keeps a poll from sleeping.
    return state_->network ? state_->network->Deadline() : Clock::now();
}

bool Opening::Step(short revents) {
    if (!state_->network) {
        return true;
    }
    try {
        if (auto device = state_->network->Step(revents)) {
            state_->network.reset();
            state_->device = std::move(device);
        }
    } catch (...) {
        // Ends the attempt before the error goes on: Descriptor() is then -1, a further Step()
        // returns true, and Start() throws Unavailable.
        state_->network.reset();
        throw;
    }
    return !state_->network;
}

const std::string& Opening::DeviceName() const {
    // Returned by reference, so the empty name has to outlive the call.
    static const std::string none;
    return state_->device ? state_->device->Name() : none;
}

line::Settings Opening::InForce() const {
    // Starts from the settings asked for; the device overwrites only those it knows better, such
    // as a rate the server answered.
    line::Settings inForce = state_->opened.line;
    if (state_->device) {
        state_->device->InForce(inForce);
    }
    return inForce;
}

std::unique_ptr<Wire> Opening::Start(Listener* listener) {
    if (!state_->device) {
        throw Unavailable("No line to start for " + state_->opened.path);
    }
    OpenedAs opened = state_->opened;
    // The name and the way to reconnect are known only to the open device, so they are read before
    // it is moved into the Impl.
    opened.deviceName = state_->device->Name();
    opened.howToReconnect = state_->device->HowToReconnect();
    std::unique_ptr<Wire::Impl> impl;
    try {
        impl = std::make_unique<Wire::Impl>(std::move(opened), std::move(state_->device), listener);
    } catch (const std::system_error& error) {
        throw Unavailable(std::string("No room for another open port: ") +
                          os::ErrorText(error.code().value()));
    }
    impl->Start();
    return std::make_unique<Wire>(std::move(impl));
}

std::unique_ptr<Wire> OpenBeside(const Settings& settings, int descriptor,
                                 const std::function<bool()>& interrupted) {
    Opening opening(settings);
    while (!opening.Done()) {
        // Built anew each round: the opening's descriptor and events may change between steps, and
        // revents starts at 0, which is what Step() gets after an interrupted wait.
        pollfd ready[2] = {{descriptor, POLLIN, 0}, {opening.Descriptor(), opening.Events(), 0}};
        const timespec timeout = os::TimeLeft(opening.Deadline());
        if (::ppoll(ready, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            throw OpenError(OpenError::Kind::refused,
                            "Cannot wait for the port: " + os::ErrorText(errno));
        }
        // interrupted() should consume what made the descriptor readable; if it returns false and
        // leaves it there, the next ppoll() returns at once and the loop spins.
        if ((ready[0].revents & POLLIN) != 0 && interrupted()) {
            return nullptr;
        }
        // Called after a timeout too, with no events, so that the opening can notice its deadline.
        opening.Step(ready[1].revents);
    }
    return opening.Start(nullptr);
}

std::string Probe(const Settings& settings) {
    try {
        // The device is dropped as soon as it is open, which closes the trial; an empty result
        // means it opened.
        NetworkOpening::Wait({settings.path, settings.portName, {}, settings.line, {}});
        return {};
    } catch (const std::exception& problem) {
        return problem.what();
    }
}

}  // namespace wire
