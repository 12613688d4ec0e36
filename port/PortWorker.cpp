// The worker thread of TApdComPort.
//
// Principles of operation: the worker sleeps in poll() on the device and on the wake-up
// descriptor, never in a sleep loop. It reads only while the receive buffer has room, so a full
// buffer leaves the bytes in the kernel instead of dropping them; the host's reading wakes it
// again. It reads under the lock, so a FlushReceive or a read by the host sees the stream at a
// clean point. Each read is cut into arrivals of at most MaxArrival bytes, which are matched
// and queued before the host is woken once. A hang-up (POLLHUP or POLLERR, or EIO from read;
// a read of 0 alone proves nothing) ends the reading for good: from then on the worker only
// serves the wake-up descriptor (stop, and the expiry of a handler's hold) until the port is
// closed; that is where a reconnection would go.
#include <poll.h>

#include <cerrno>
#include <span>

#include "ApdComPortImpl.h"

namespace port {

void TApdComPort::Impl::RunWorker() {
    const int device = device_->Descriptor();
    for (;;) {
        bool watchDevice = false;
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            watchDevice = !gone_ && receive_.Free() > 0;
            timeout = HoldTimeoutLocked(Clock::now());
            workerWaitsForever_ = timeout < 0;
        }
        pollfd ready[2] = {{wake_->Descriptor(), POLLIN, 0}, {device, POLLIN, 0}};
        const int polled = ::poll(ready, watchDevice ? 2 : 1, timeout);
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // cannot wait any more; closing still joins us
        }
        if ((ready[0].revents & POLLIN) != 0) {
            wake_->Drain();
        }
        bool wakeHost = false;
        if (watchDevice && ready[1].revents != 0) {
            wakeHost = ReadDevice(ready[1].revents);
        }
        if (wakeHost) {
            CallWakeup();
        }
        WakeHostAfterHold();
    }
}

bool TApdComPort::Impl::ReadDevice(short revents) {
    std::lock_guard lock(mutex_);
    const std::size_t room = std::min(receive_.Free(), readBuffer_.size());
    const ssize_t count = ::read(device_->Descriptor(), readBuffer_.data(), room);
    if (count > 0) {
        const std::span<const std::uint8_t> bytes(readBuffer_.data(),
                                                  static_cast<std::size_t>(count));
        for (std::size_t at = 0; at < bytes.size(); at += MaxArrival) {
            const auto arrival = bytes.subspan(at, std::min(MaxArrival, bytes.size() - at));
            if (logging_) {
                log_.Add(DispatchLog::Kind::readcom, static_cast<std::uint16_t>(arrival.size()),
                         arrival);
            }
            TakeArrival(arrival, receive_, triggers_, events_);
        }
        return RequestWakeupLocked();
    }
    const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if ((count < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) || hungUp) {
        gone_ = true;
    }
    return false;
}

bool TApdComPort::Impl::RequestWakeupLocked() {
    if (wakePending_) {
        return false;
    }
    wakePending_ = true;
    return true;
}

int TApdComPort::Impl::HoldTimeoutLocked(Clock::time_point now) const {
    if (running_.empty() || events_.empty() || holdWakeSent_) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(running_.back() + HandlerHoldLimit - now);
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

bool TApdComPort::Impl::HoldExpiredLocked(Clock::time_point now) const {
    return !running_.empty() && now - running_.back() >= HandlerHoldLimit;
}

void TApdComPort::Impl::WakeHostAfterHold() {
    {
        std::lock_guard lock(mutex_);
        if (events_.empty() || holdWakeSent_ || !HoldExpiredLocked(Clock::now())) {
            return;
        }
        holdWakeSent_ = true;
        wakePending_ = true;
    }
    CallWakeup();
}

void TApdComPort::Impl::CallWakeup() {
    std::lock_guard lock(wakeupMutex_);
    if (!wakeup_) {
        return;
    }
    try {
        wakeup_();
    } catch (...) {
        // The host's callback only posts a message; nothing to do if it fails.
    }
}

void TApdComPort::Impl::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(wakeupMutex_);
    wakeup_ = std::move(wakeup);
}

}  // namespace port
