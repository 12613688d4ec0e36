/*
 * Carries an opening forward in the caller's own poll loop. The caller waits on Descriptor() for
 * Events() until Deadline() and passes what poll() reported to Step(), until that returns true.
 * The getters look at done first, because the last step destroys the opening they ask.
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
    // poll() skips a descriptor of -1.
    return state_->done ? -1 : state_->opening->Descriptor();
}

short PortOpening::Events() const {
    return state_->done ? 0 : state_->opening->Events();
}

PortOpening::Clock::time_point PortOpening::Deadline() const {
    return state_->done ? Clock::now() : state_->opening->Deadline();
}

bool PortOpening::Step(short revents) {
    if (state_->done) {
        return true;
    }
    try {
        if (state_->opening->Step(revents)) {
            if (!state_->port.IsOpen()) {  // else opened meanwhile: that opening stands
                state_->port.Install(*state_->opening);
            }
            state_->opening.reset();
            state_->done = true;
        }
    } catch (const wire::OpenError& error) {
        TApdComPort::Impl::Rethrow(error);
    }
    return state_->done;
}

}  // namespace port
