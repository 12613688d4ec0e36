// What TApdComPort hears of its wire: the room it has, the blocks that crossed, lost, back and
// problem. Called on the worker (and on the sending thread for a block the driver took at once).
//
// Each read is cut into arrivals of at most MaxArrival bytes, which are matched and queued
// before the host is woken once, after the worker's round. While the receive buffer is full
// the room is 0, so the wire leaves the bytes in the kernel; the host's reading wakes it again.
#include "ApdComPortImpl.h"

namespace port {

std::size_t TApdComPort::Impl::Room() {
    return shared_.Lock()->receive.buffer.Free();
}

void TApdComPort::Impl::Crossed(const wire::Crossing& crossing) {
    using Kind = wire::Crossing::Kind;
    switch (crossing.kind) {
        case Kind::read: {
            auto shared = shared_.Lock();
            ReceiveSide& receive = shared->receive;
            const std::size_t eventsBefore = receive.events.size();
            receive.Take(crossing.bytes, MaxArrival, shared->log.get());
            if (shared->tap) {
                TapReceived(*shared, crossing, eventsBefore);
            }
            if (RequestWakeup(*shared)) {
                wakeDue_ = true;
            }
            return;
        }
        case Kind::written: {
            auto shared = shared_.Lock();
            if (shared->tap) {
                shared->tap->Crossed(KindOf(crossing.tag), crossing.bytes,
                                     {crossing.stamp, crossing.due, crossing.tag >> 1});
            }
            return;
        }
        case Kind::back:
            // Bytes before the loss and after the return are not one stream.
            shared_.Lock()->receive.triggers.ResetMatches();
            Tell(PortStatus::Kind::back, crossing.text);
            return;
        case Kind::lost:
            Tell(PortStatus::Kind::lost, crossing.text);
            return;
        case Kind::problem:
            Tell(PortStatus::Kind::problem, crossing.text);
            return;
    }
}

void TApdComPort::Impl::TapReceived(Shared& shared, const wire::Crossing& crossing,
                                    std::size_t eventsBefore) {
    const ReceiveSide& receive = shared.receive;
    shared.tap->Crossed(PortTap::Kind::received, crossing.bytes, {crossing.stamp, crossing.due, 0});
    for (std::size_t i = eventsBefore; i < receive.events.size(); ++i) {
        if (receive.events[i].kind == PortEvent::Kind::data) {
            shared.tap->Matched(receive.events[i].handle);
        }
    }
}

TApdComPort::Impl::Clock::time_point TApdComPort::Impl::Deadline() {
    const auto now = Clock::now();
    const int hold = shared_.Lock()->receive.HoldTimeout(now, HandlerHoldLimit);
    return hold < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(hold);
}

void TApdComPort::Impl::Due() {
    if (wakeDue_.exchange(false)) {
        CallWakeup();
    }
    WakeHostAfterHold();
}

bool TApdComPort::Impl::RequestWakeup(Shared& shared) {
    if (shared.wakePending) {
        return false;
    }
    shared.wakePending = true;
    return true;
}

void TApdComPort::Impl::WakeHostAfterHold() {
    {
        auto shared = shared_.Lock();
        ReceiveSide& receive = shared->receive;
        if (receive.events.empty() || receive.holdWakeSent ||
            !receive.HoldExpired(Clock::now(), HandlerHoldLimit)) {
            return;
        }
        receive.holdWakeSent = true;
        shared->wakePending = true;
    }
    CallWakeup();
}

void TApdComPort::Impl::CallWakeup() {
    wakeup_.Call();
}

void TApdComPort::Impl::SetWakeup(std::function<void()> wakeup) {
    wakeup_.Set(std::move(wakeup));
}

void TApdComPort::Impl::SetStatus(StatusCallback status) {
    status_.Set(std::move(status));
}

}  // namespace port
