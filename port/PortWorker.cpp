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
// sending for the time the waiting bytes need on the line, within MaxSendingAtClose.
// The device is a terminal or a network connection (Device.h); both are polled the same way.
// A hang-up (POLLHUP or POLLERR, or EIO from read or write; a read of 0 alone proves nothing on
// a terminal, and ends a connection),
// or a poll() that fails, loses the device: the worker closes it, so that an adapter plugged in
// again can get its old name back, and waits for a terminal to appear under the same path (see
// Reconnection.cpp); what was received before stays to be delivered. An exception out of the
// loop is such a loss too. All the while it serves the wake-up descriptor (stop, and the expiry
// of a handler's hold).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include <span>
#include "ApdComPortImpl.h"
#include "ReadPacer.h"

#include "posix/RetryInterrupted.h"

namespace port {
namespace {

int Earliest(int timeout, std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    return timeout < 0 ? ms : std::min(timeout, ms);
}

}  // namespace

void TApdComPort::Impl::RunWorkerGuarded(const OpenedAs& opened) {
    for (;;) {
        try {
            RunWorker(opened);
            return;
        } catch (const std::exception& error) {
            WorkerFailed(opened, error.what());
        } catch (...) {
            WorkerFailed(opened, "an unknown exception");
        }
    }
}

void TApdComPort::Impl::WorkerFailed(const OpenedAs& opened, const char* what) {
    // The loop starts again from the lost device, after a pause, so that a failure that
    // repeats does not spin. The device is lost before stderr says so: whoever reads the line
    // and then writes must hear that it is gone.
    LoseDeviceAndPause([&] {
        (void)std::fprintf(stderr,
                           "Morvik: %s: %s in the port's worker; the device counts as lost\n",
                           opened.deviceName.c_str(), what);
    });
}

void TApdComPort::Impl::RunWorker(const OpenedAs& opened) {
    ReadPacer pacer;
    Clock::time_point paceUntil{};
    std::unique_ptr<Reconnection> reconnection;  // while the device is gone
    for (;;) {
        Device* device = nullptr;  // only this thread replaces it
        bool room = false;
        bool lost = false;
        bool sending = false;
        bool stopping = false;
        bool paced = false;
        Clock::time_point stallAt = Clock::time_point::max();
        int timeout = -1;
        {
            auto shared = shared_.Lock();
            const auto now = Clock::now();
            if (shared->stopping && !SendingAtClose(*shared, now)) {
                return;
            }
            stopping = shared->stopping;
            device = shared->device.get();
            lost = shared->gone && device != nullptr;
            room = !stopping && shared->receive.buffer.Free() > 0;
            timeout = stopping ? ClosingTimeout(*shared, opened.line, now)
                               : shared->receive.HoldTimeout(now, HandlerHoldLimit);
            if (device != nullptr && !lost) {
                if (const auto breakEnds = shared->lineBreak.Serve(
                        *device, shared->transmit.Waiting(), stopping, now)) {
                    timeout = Earliest(timeout, *breakEnds);
                    shared->transmit.Resume(*breakEnds);
                }
            }
            sending = OutputWaits(*shared) &&
                      (!shared->lineBreak.Holding() || device->OwnOutputWaiting());
            if (const auto stall = shared->transmit.StallAt()) {
                stallAt = *stall;
                if (!stopping) {
                    timeout = Earliest(timeout, stallAt);
                }
            }
            // With the buffer full, or while pacing, only a hang-up (which poll reports anyway)
            // and room for output are of interest. A reply window is never paced.
            paced =
                device != nullptr && room && now < paceUntil && now >= shared->readPromptlyUntil;
            if (paced) {
                timeout = Earliest(timeout, paceUntil);
            }
            shared->readPaced = paced;
            shared->workerWaitsForever = timeout < 0;
        }
        if (lost) {
            LoseDevice(reconnection, opened);
            continue;
        }
        pollfd ready[2] = {{wake_->Descriptor(), POLLIN, 0}, {-1, 0, 0}};
        bool held = false;  // the device holds data already
        if (device != nullptr) {
            const int events = (room && !paced ? POLLIN : 0) | (sending ? POLLOUT : 0);
            ready[1] = {device->Descriptor(), static_cast<short>(events), 0};
            if (room && !paced && !stopping) {
                auto shared = shared_.Lock();
                held = device->HasInput();
            }
            if (held) {
                timeout = 0;
            }
        } else if (!stopping) {
            ready[1] = {reconnection->Descriptor(), reconnection->Events(), 0};
            timeout = Earliest(timeout, reconnection->NextLook());
        }
        const int polled = ::poll(ready, 2, timeout);
        if (polled < 0) {
            if (errno != EINTR) {
                LoseDeviceAndPause();
            }
            continue;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            wake_->TakeSignals();
        }
        // On room, or once the stall is due (it is timed there); not on every read.
        constexpr short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
        if (sending && ((ready[1].revents & kWritable) != 0 || Clock::now() >= stallAt)) {
            WriteOutput(*device);
        }
        bool wakeHost = false;
        constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
        if (device != nullptr && !stopping && (held || (ready[1].revents & kReadable) != 0)) {
            std::size_t count = 0;
            bool large = false;
            wakeHost = ReadDevice(*device, ready[1].revents, count, large);
            if (count > 0) {
                const auto now = Clock::now();
                paceUntil = now + pacer.AfterRead(count, large, now);
            }
        } else if (device == nullptr && !stopping) {
            if (auto back = reconnection->Attempt(ready[1].revents)) {
                Reconnected(std::move(back), opened);
                reconnection.reset();
            }
        }
        if (wakeHost) {
            CallWakeup();
        }
        WakeHostAfterHold();
    }
}

void TApdComPort::Impl::LoseDevice(std::unique_ptr<Reconnection>& reconnection,
                                   const OpenedAs& opened) {
    std::shared_ptr<Device> lost;
    {
        auto shared = shared_.Lock();
        lost = std::move(shared->device);
        shared->transmit.Clear();  // these bytes can never go out
    }
    reconnection = StartReconnection(opened, *lost);
    // Closed before anybody hears of it, so that an adapter (or a terminal) can get its old
    // name back.
    lost.reset();
    (void)std::fprintf(stderr, "Morvik: %s is gone; waiting for it to come back\n",
                       opened.deviceName.c_str());
}

void TApdComPort::Impl::Reconnected(std::shared_ptr<Device> device, const OpenedAs& opened) {
    {
        auto shared = shared_.Lock();
        shared->device = std::move(device);
        shared->gone = false;
        // Bytes before the loss and after the return are not one stream.
        shared->receive.triggers.ResetMatches();
    }
    // Only now: whoever reads this may write at once.
    (void)std::fprintf(stderr, "Morvik: %s is back\n", opened.deviceName.c_str());
}

void TApdComPort::Impl::WriteOutput(Device& device) {
    auto shared = shared_.Lock();
    // The device's own bytes first: half of a doubled byte must precede any other. No data
    // while the line is in break.
    if (device.WriteOwnOutput() == Device::IoResult::gone ||
        (!shared->lineBreak.Holding() &&
         shared->transmit.WriteWaiting(device, Clock::now()) == Device::IoResult::gone)) {
        shared->gone = true;
    }
}

bool TApdComPort::Impl::SendingAtClose(const Shared& shared, Clock::time_point now) {
    return shared.device && !shared.gone && now < shared.sendUntil &&
           (OutputWaits(shared) || shared.device->OutputQueued() > 0);
}

int TApdComPort::Impl::ClosingTimeout(const Shared& shared, const LineSettings& line,
                                      Clock::time_point now) {
    if (OutputWaits(shared)) {
        return Earliest(-1, shared.sendUntil);  // poll says when there is room
    }
    // Only the driver holds bytes: look again when they should be out.
    const auto queued = static_cast<std::size_t>(shared.device->OutputQueued());
    const auto sent =
        now + std::max<Clock::duration>(std::chrono::milliseconds(1), TimeOnLine(line, queued));
    return Earliest(-1, std::min(sent, shared.sendUntil));
}

void TApdComPort::Impl::LoseDeviceAndPause(const std::function<void()>& tell) {
    auto shared = shared_.Lock();
    if (shared->device) {
        shared->gone = true;  // nothing more can be read or written; treated as a hang-up
    }
    if (tell) {
        tell();
    }
    // Whatever made poll() fail (no memory, say) may pass. Until then wait here instead of
    // spinning, and still end at once when the port is closed.
    stopRequested_.wait_for(shared.Lock(), AfterFailure, [&] { return shared->stopping; });
}

bool TApdComPort::Impl::ReadDevice(Device& device, short revents, std::size_t& read, bool& large) {
    auto shared = shared_.Lock();
    ReceiveSide& receive = shared->receive;
    const std::size_t room = std::min(receive.buffer.Free(), receive.readBuffer.size());
    std::size_t count = 0;
    const auto result = device.ReadSome(revents, std::span(receive.readBuffer.data(), room), count);
    if (count > 0) {
        read = count;
        large = read >= room / 2;
        const std::size_t eventsBefore = receive.events.size();
        receive.Take(read, MaxArrival, shared->logging ? &shared->log : nullptr);
        if (shared->tap) {
            TapReceived(*shared, read, eventsBefore);
        }
    }
    if (result != Device::IoResult::done) {
        shared->gone = true;  // what was read before is still delivered
    }
    return count > 0 && RequestWakeup(*shared);
}

void TApdComPort::Impl::TapReceived(Shared& shared, std::size_t count, std::size_t eventsBefore) {
    const ReceiveSide& receive = shared.receive;
    shared.tap->Crossed(PortTap::Kind::received, std::span(receive.readBuffer.data(), count),
                        std::chrono::microseconds(0));
    for (std::size_t i = eventsBefore; i < receive.events.size(); ++i) {
        if (receive.events[i].kind == PortEvent::Kind::data) {
            shared.tap->Matched(receive.events[i].handle);
        }
    }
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
