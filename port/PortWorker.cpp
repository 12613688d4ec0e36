// The worker thread of TApdComPort.
//
// Principles of operation: the worker sleeps in poll() on the device and on the wake-up
// descriptor, never in a sleep loop. It reads only while the receive buffer has room, so a full
// buffer leaves the bytes in the kernel instead of dropping them; the host's reading wakes it
// again. It reads under the lock, so a FlushReceive or a read by the host sees the stream at a
// clean point. Each read is cut into arrivals of at most MaxArrival bytes, which are matched
// and queued before the host is woken once. A hang-up (POLLHUP or POLLERR, or EIO from read;
// a read of 0 alone proves nothing) loses the device: the worker closes it, so that an adapter
// plugged in again can get its old name back, and waits for a terminal to appear under the
// same path (see PortReconnect.cpp); what was received before stays to be delivered. All the
// while it serves the wake-up descriptor (stop, and the expiry of a handler's hold).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "ApdComPortImpl.h"
#include "Interrupted.h"
#include "ReadPacer.h"

namespace port {
namespace {

int Earliest(int timeout, std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    return timeout < 0 ? ms : std::min(timeout, ms);
}

}  // namespace

void TApdComPort::Impl::RunWorker() {
    ReadPacer pacer;
    Clock::time_point paceUntil{};
    for (;;) {
        SerialDevice* device = nullptr;  // only this thread replaces it
        bool room = false;
        bool lost = false;
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            device = device_.get();
            lost = gone_ && device != nullptr;
            room = receive_.Free() > 0;
            timeout = HoldTimeoutLocked(Clock::now());
            workerWaitsForever_ = timeout < 0;
        }
        if (lost) {
            LoseDevice();
            continue;
        }
        pollfd ready[2] = {{wake_->Descriptor(), POLLIN, 0}, {-1, 0, 0}};
        if (device != nullptr) {
            // With the buffer full, or while pacing, only a hang-up is of interest; poll reports
            // it anyway.
            const bool paced = room && Clock::now() < paceUntil;
            if (paced) {
                timeout = Earliest(timeout, paceUntil);
            }
            ready[1] = {device->Descriptor(), static_cast<short>(room && !paced ? POLLIN : 0), 0};
        } else {
            ready[1] = {watch_->Descriptor(), POLLIN, 0};
            timeout = Earliest(timeout, nextLook_);
        }
        const int polled = ::poll(ready, 2, timeout);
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
        if (device != nullptr && ready[1].revents != 0) {
            std::size_t count = 0;
            bool large = false;
            wakeHost = ReadDevice(*device, ready[1].revents, count, large);
            if (count > 0) {
                const auto now = Clock::now();
                paceUntil = now + pacer.AfterRead(count, large, now);
            }
        } else if (device == nullptr) {
            const bool notified = (ready[1].revents & POLLIN) != 0 && watch_->Drain();
            if (notified || Clock::now() >= nextLook_) {
                TryReconnect();
            }
        }
        if (wakeHost) {
            CallWakeup();
        }
        WakeHostAfterHold();
    }
}

bool TApdComPort::Impl::ReadDevice(SerialDevice& device, short revents, std::size_t& read,
                                   bool& large) {
    std::lock_guard lock(mutex_);
    const std::size_t room = std::min(receive_.Free(), readBuffer_.size());
    const ssize_t count = room == 0 ? 0 : RetryInterrupted([&] {
        return ::read(device.Descriptor(), readBuffer_.data(), room);
    });
    if (count > 0) {
        read = static_cast<std::size_t>(count);
        large = read >= room / 2;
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
