// Delivering TApdComPort's events on the host thread, and the host's side of the receive buffer.
#include "ApdComPortImpl.h"

namespace port {

void TApdComPort::Impl::Dispatch() {
    auto shared = shared_.Lock();
    shared->wakePending = false;
    ReceiveSide& receive = shared->receive;
    // Only what is queued now: a fast stream must not keep the host in here for ever.
    for (std::size_t budget = receive.events.size(); budget > 0 && !receive.events.empty();
         --budget) {
        if (!receive.running.empty() && !receive.HoldExpired(Clock::now(), HandlerHoldLimit)) {
            return;  // held; the worker wakes the host when the hold expires
        }
        const PortEvent event = receive.events.front();
        receive.events.pop_front();
        if (event.kind == PortEvent::Kind::data) {
            Deliver(shared, event, event.handle);
        } else if (event.end > receive.buffer.ReadPosition()) {
            Deliver(shared, event,
                    static_cast<std::uint16_t>(event.end - receive.buffer.ReadPosition()));
        }
        if (!open_) {
            return;  // a handler closed the port
        }
    }
    const bool more =
        !receive.events.empty() &&
        (receive.running.empty() || receive.HoldExpired(Clock::now(), HandlerHoldLimit));
    if (more && RequestWakeup(*shared)) {
        shared.Lock().unlock();
        CallWakeup();
    }
}

void TApdComPort::Impl::Deliver(Locked& shared, const PortEvent& event, std::uint16_t value) {
    const bool avail = event.kind == PortEvent::Kind::avail;
    if (shared->log) {
        shared->log->Add(avail ? DispatchLog::Kind::avail : DispatchLog::Kind::data, value);
    }
    shared->receive.running.push_back(Clock::now());
    shared->receive.holdWakeSent = false;
    shared->receive.availRunning += avail ? 1 : 0;
    TellWorkerToTimeHold(*shared);
    const std::uint64_t period = openPeriod_;
    shared.Lock().unlock();
    try {
        // Copies, so that a handler may replace itself while it runs.
        if (avail && owner_.OnTriggerAvail) {
            const auto handler = owner_.OnTriggerAvail;
            handler(owner_, value);
        } else if (!avail && owner_.OnTriggerData) {
            const auto handler = owner_.OnTriggerData;
            handler(owner_, value);
        }
    } catch (...) {
        // Handlers' exceptions are discarded, without a message.
    }
    shared.Lock().lock();
    shared->receive.running.pop_back();
    shared->receive.holdWakeSent = false;
    shared->receive.availRunning -= avail ? 1 : 0;
    if (avail && period == openPeriod_) {
        ReleaseRead(*shared);
    }
    if (wire_) {
        TellWorkerToTimeHold(*shared);  // the outer handler's hold
    }
}

void TApdComPort::Impl::TellWorkerToTimeHold(Shared& shared) {
    // A worker that already waits with a timeout looks at the handlers when it wakes.
    if (!shared.receive.running.empty() && !shared.receive.events.empty() &&
        wire_->WaitsForever()) {
        wire_->Wake();
    }
}

void TApdComPort::Impl::ReleaseRead(Shared& shared) {
    if (shared.receive.ReleaseRead() && wire_) {
        wire_->Wake();  // the worker stopped reading while the buffer was full
    }
}

char TApdComPort::Impl::ReadChar() {
    if (!open_) {
        throw EBadHandle();
    }
    auto shared = shared_.Lock();
    if (!shared->receive.buffer.HasUnread()) {
        throw EBufferEmpty();
    }
    const auto byte = static_cast<char>(shared->receive.buffer.ReadNext());
    if (shared->receive.availRunning == 0) {
        ReleaseRead(*shared);
    }
    return byte;
}

void TApdComPort::Impl::FlushReceive() {
    if (!open_) {
        throw EBadHandle();
    }
    // The bytes read so far and the driver's go together, at a clean point of the stream.
    wire_->FlushInput([this] {
        if (shared_.Lock()->receive.DropUnread()) {
            wire_->Wake();  // the worker reads again
        }
    });
}

}  // namespace port
