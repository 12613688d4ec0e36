/*
 * Alternates between a pause, when attempt_ is empty, and one polled attempt. NextLook() gives the
 * end of whichever is running, and a failure in Attempt() leads back through Pause().
 */
#include "NetworkReconnection.h"

#include <algorithm>

#include "wire/OpenError.h"

namespace wire {

NetworkReconnection::NetworkReconnection(const OpenedAs& opened)
    : opened_(opened), nextTry_(Clock::now() + FirstPause) {}

int NetworkReconnection::Descriptor() const {
    return attempt_ ? attempt_->Descriptor() : -1;
}

short NetworkReconnection::Events() const {
    return attempt_ ? attempt_->Events() : 0;
}

NetworkReconnection::Clock::time_point NetworkReconnection::NextLook() const {
    return attempt_ ? attempt_->Deadline() : nextTry_;
}

void NetworkReconnection::Pause() {
    if (attempt_) {
        // Taken before the attempt is destroyed, so that the next one can wait for a lookup still
        // running instead of starting another.
        lookup_ = attempt_->Lookup();
    }
    attempt_.reset();
    nextTry_ = Clock::now() + pause_;
    // After the constructor's 250 ms, failures are followed by 250, 500, 1000, 2000 and then 4000
    // ms each time.
    pause_ = std::min(pause_ * 2, LastPause);
}

std::shared_ptr<Device> NetworkReconnection::Attempt(short revents) {
    try {
        if (!attempt_) {
            if (Clock::now() < nextTry_) {
                return nullptr;
            }
            attempt_.emplace(opened_, Clock::now() + NetworkOpening::Bound, std::move(lookup_));
            lookup_.reset();
            // What the caller polled was not this new attempt's descriptor.
            revents = 0;
        }
        if (auto device = attempt_->Step(revents)) {
            return device;
        }
        return nullptr;
    } catch (const OpenError& problem) {
        SayOnce(problem.what());
    } catch (const std::exception&) {
        // No memory: try again after the pause.
    }
    Pause();
    return nullptr;
}

}  // namespace wire
