/*
 * Carries an opening forward in steps: the caller polls Descriptor() for Events() until
 * Deadline(), hands the outcome to Step(), and repeats until Done(). Once done, the answers are
 * -1, no events and the present time, since the network part is no longer there to ask.
 */
#include "port/PortOpening.h"

#include "PortOpeningState.h"

namespace port {

PortOpening::PortOpening(std::unique_ptr<State> state) : state_(std::move(state)) {}

PortOpening::~PortOpening() = default;

bool PortOpening::Done() const {
    return state_->done;
}

int PortOpening::Descriptor() const {
    return state_->done ? -1 : state_->network->Descriptor();
}

short PortOpening::Events() const {
    return state_->done ? 0 : state_->network->Events();
}

PortOpening::Clock::time_point PortOpening::Deadline() const {
    return state_->done ? Clock::now() : state_->network->Deadline();
}

bool PortOpening::Step(short revents) {
    if (state_->done) {
        return true;
    }
    if (auto device = state_->network->Step(revents)) {
        state_->network.reset();
        if (!state_->port.IsOpen()) {  // else opened meanwhile: that opening stands
            state_->port.Install(state_->opened, std::move(device));
        }
        // Set in both cases, so the caller's loop also ends when the new device was not needed.
        state_->done = true;
    }
    return state_->done;
}

}  // namespace port
