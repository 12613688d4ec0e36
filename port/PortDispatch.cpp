// Delivering TApdComPort's events on the host thread, and the host's side of the receive buffer.
#include "ApdComPortImpl.h"

namespace port {

void TApdComPort::Impl::Dispatch() {
    std::unique_lock lock(mutex_);
    wakePending_ = false;
    // Only what is queued now: a fast stream must not keep the host in here for ever.
    for (std::size_t budget = events_.size(); budget > 0 && !events_.empty(); --budget) {
        if (!running_.empty() && !HoldExpiredLocked(Clock::now())) {
            return;  // held; the worker wakes the host when the hold expires
        }
        const PortEvent event = events_.front();
        events_.pop_front();
        if (event.kind == PortEvent::Kind::data) {
            Deliver(lock, event, event.handle);
        } else if (event.end > receive_.ReadPosition()) {
            Deliver(lock, event, static_cast<std::uint16_t>(event.end - receive_.ReadPosition()));
        }
        if (!open_) {
            return;  // a handler closed the port
        }
    }
    const bool more = !events_.empty() && (running_.empty() || HoldExpiredLocked(Clock::now()));
    if (more && RequestWakeupLocked()) {
        lock.unlock();
        CallWakeup();
    }
}

void TApdComPort::Impl::Deliver(std::unique_lock<std::mutex>& lock, const PortEvent& event,
                                std::uint16_t value) {
    const bool avail = event.kind == PortEvent::Kind::avail;
    if (logging_) {
        log_.Add(avail ? DispatchLog::Kind::avail : DispatchLog::Kind::data, value);
    }
    running_.push_back(Clock::now());
    holdWakeSent_ = false;
    availRunning_ += avail ? 1 : 0;
    TellWorkerToTimeHoldLocked();
    const std::uint64_t period = openPeriod_;
    lock.unlock();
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
    lock.lock();
    running_.pop_back();
    holdWakeSent_ = false;
    availRunning_ -= avail ? 1 : 0;
    if (avail && period == openPeriod_) {
        ReleaseReadLocked();
    }
    if (wake_) {
        TellWorkerToTimeHoldLocked();  // the outer handler's hold
    }
}

void TApdComPort::Impl::TellWorkerToTimeHoldLocked() {
    // A worker that already waits with a timeout looks at the handlers when it wakes.
    if (workerWaitsForever_ && !running_.empty() && !events_.empty()) {
        workerWaitsForever_ = false;
        wake_->Signal();
    }
}

void TApdComPort::Impl::ReleaseReadLocked() {
    const bool wasFull = receive_.Free() == 0;
    receive_.ReleaseRead();
    if (wasFull && receive_.Free() > 0 && wake_) {
        wake_->Signal();  // the worker stopped reading while the buffer was full
    }
}

char TApdComPort::Impl::ReadChar() {
    if (!open_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    if (!receive_.HasUnread()) {
        throw EBufferEmpty();
    }
    const auto byte = static_cast<char>(receive_.ReadNext());
    if (availRunning_ == 0) {
        ReleaseReadLocked();
    }
    return byte;
}

void TApdComPort::Impl::FlushReceive() {
    if (!open_) {
        throw EBadHandle();
    }
    std::lock_guard lock(mutex_);
    if (device_) {
        device_->FlushInput();
    }
    const bool wasFull = receive_.Free() == 0;
    receive_.DropUnread();
    events_.clear();
    triggers_.ResetMatches();
    if (wasFull) {
        wake_->Signal();
    }
}

}  // namespace port
