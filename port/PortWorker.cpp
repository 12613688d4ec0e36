// The worker thread of TApdComPort.
//
// Principles of operation: the worker sleeps in poll() on the device and on the wake-up
// descriptor, never in a sleep loop. It reads only while the receive buffer has room, so a full
// buffer leaves the bytes in the kernel instead of dropping them; the host's reading wakes it
// again. It reads under the lock, so a FlushReceive or a read by the host sees the stream at a
// clean point. Each read is cut into arrivals of at most MaxArrival bytes, which are matched
// and queued before the host is woken once.
// Sending: the host writes what the driver takes at once and leaves the rest in the transmit
// buffer; while bytes wait there the worker also asks poll() for room and moves them on, and
// drops them when the device takes nothing for the transmit timeout. Closing lets it go on
// sending for the time the waiting bytes need on the line, within MaxDrainAtClose.
// A hang-up (POLLHUP or POLLERR, or EIO from read or write; a read of 0 alone proves nothing),
// or a poll() that fails, loses the device: the worker closes it, so that an adapter plugged in
// again can get its old name back, and waits for a terminal to appear under the same path (see
// PortReconnect.cpp); what was received before stays to be delivered. All the while it serves
// the wake-up descriptor (stop, and the expiry of a handler's hold).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>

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
        bool sending = false;
        bool stopping = false;
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            if (stopping_ && !DrainingLocked(now)) {
                return;
            }
            stopping = stopping_;
            device = device_.get();
            lost = gone_ && device != nullptr;
            room = !stopping && receive_.Free() > 0;
            sending = device != nullptr && transmit_.Waiting();
            timeout = stopping ? ClosingTimeoutLocked(now) : HoldTimeoutLocked(now);
            if (const auto stall = transmit_.StallAt(); stall && !stopping) {
                timeout = Earliest(timeout, *stall);
            }
            workerWaitsForever_ = timeout < 0;
        }
        if (lost) {
            LoseDevice();
            continue;
        }
        pollfd ready[2] = {{wake_->Descriptor(), POLLIN, 0}, {-1, 0, 0}};
        if (device != nullptr) {
            // With the buffer full, or while pacing, only a hang-up (which poll reports anyway)
            // and room for output are of interest.
            const bool paced = room && Clock::now() < paceUntil;
            if (paced) {
                timeout = Earliest(timeout, paceUntil);
            }
            const int events = (room && !paced ? POLLIN : 0) | (sending ? POLLOUT : 0);
            ready[1] = {device->Descriptor(), static_cast<short>(events), 0};
        } else if (!stopping) {
            ready[1] = {watch_->Descriptor(), POLLIN, 0};
            timeout = Earliest(timeout, nextLook_);
        }
        const int polled = ::poll(ready, 2, timeout);
        if (polled < 0) {
            if (errno != EINTR) {
                PollFailed();
            }
            continue;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            wake_->Drain();
        }
        if (sending) {
            WriteOutput(*device);  // also when poll gave no room: a stall is timed here
        }
        bool wakeHost = false;
        constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
        if (device != nullptr && !stopping && (ready[1].revents & kReadable) != 0) {
            std::size_t count = 0;
            bool large = false;
            wakeHost = ReadDevice(*device, ready[1].revents, count, large);
            if (count > 0) {
                const auto now = Clock::now();
                paceUntil = now + pacer.AfterRead(count, large, now);
            }
        } else if (device == nullptr && !stopping) {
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

void TApdComPort::Impl::WriteOutput(SerialDevice& device) {
    std::lock_guard lock(mutex_);
    if (transmit_.Drain(device, Clock::now()) == SerialDevice::IoResult::gone) {
        gone_ = true;
    }
}

bool TApdComPort::Impl::DrainingLocked(Clock::time_point now) const {
    return device_ && !gone_ && now < drainUntil_ &&
           (transmit_.Waiting() || device_->OutputQueued() > 0);
}

int TApdComPort::Impl::ClosingTimeoutLocked(Clock::time_point now) const {
    if (transmit_.Waiting()) {
        return Earliest(-1, drainUntil_);  // poll says when there is room
    }
    // Only the driver holds bytes: look again when they should be out.
    const auto queued = static_cast<std::size_t>(device_->OutputQueued());
    const auto sent = now + std::max<Clock::duration>(std::chrono::milliseconds(1),
                                                      TimeOnLine(openLine_, queued));
    return Earliest(-1, std::min(sent, drainUntil_));
}

void TApdComPort::Impl::PollFailed() {
    {
        std::lock_guard lock(mutex_);
        if (device_) {
            gone_ = true;  // nothing more can be read or written; treated as a hang-up
        }
    }
    // Whatever made poll() fail (no memory, say) may pass; meanwhile do not spin.
    std::this_thread::sleep_for(AfterPollFailure);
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
