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
#include <cstring>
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

constexpr const char* Gone = " is gone; waiting for it to come back";

}  // namespace

void TApdComPort::Impl::RunWorkerGuarded(const OpenedAs& opened) {
    WorkerLoop loop;
    loop.howToReconnect = opened.howToReconnect;
    for (;;) {
        try {
            RunWorker(opened, loop);
            return;
        } catch (const std::exception& error) {
            WorkerFailed(opened, loop, error.what());
        } catch (...) {
            WorkerFailed(opened, loop, "an unknown exception");
        }
    }
}

void TApdComPort::Impl::WorkerFailed(const OpenedAs& opened, WorkerLoop& loop, const char* what) {
    // The loop starts again from the lost device, after a pause, so that a failure that
    // repeats does not spin. The device is lost before the host hears of it: whoever hears it
    // and then writes must hear that it is gone. A failure that repeats is told once; one
    // that leaves no memory for its text is told once there is.
    MarkLost();
    if (std::strncmp(loop.failure.data(), what, loop.failure.size() - 1) != 0) {
        std::strncpy(loop.failure.data(), what, loop.failure.size() - 1);
        loop.failureTold = false;
    }
    TellFailure(opened, loop);
    PauseAfterFailure();
}

void TApdComPort::Impl::TellFailure(const OpenedAs& opened, WorkerLoop& loop) {
    if (!loop.failureTold) {
        loop.failureTold =
            Tell(PortStatus::Kind::problem, opened.deviceName, ": ", loop.failure.data(),
                 " in the port's worker; the device counts as lost");
    }
}

void TApdComPort::Impl::RunWorker(const OpenedAs& opened, WorkerLoop& loop) {
    for (;;) {
        TellFailure(opened, loop);
        PollPlan plan = PlanPoll(opened, loop);
        if (plan.end) {
            return;
        }
        if (plan.lost) {
            LoseDevice(opened, loop);
            continue;
        }
        if (loop.lostUntold && Tell(PortStatus::Kind::lost, opened.deviceName, Gone)) {
            loop.lostUntold = false;
        }
        if (plan.device == nullptr && !plan.stopping && !loop.reconnection) {
            loop.reconnection = loop.howToReconnect(opened);  // neither: what the last one said
        }
        std::array<pollfd, 2> ready{};
        if (Poll(plan, loop, ready)) {
            Serve(plan, opened, loop, ready);
        }
    }
}

TApdComPort::Impl::PollPlan TApdComPort::Impl::PlanPoll(const OpenedAs& opened,
                                                        const WorkerLoop& loop) {
    PollPlan plan;
    auto shared = shared_.Lock();
    const auto now = Clock::now();
    if (shared->stopping && !SendingAtClose(*shared, now)) {
        plan.end = true;
        return plan;
    }
    plan.stopping = shared->stopping;
    plan.device = shared->device.get();
    plan.lost = shared->gone && plan.device != nullptr;
    plan.room = !plan.stopping && shared->receive.buffer.Free() > 0;
    plan.timeout = plan.stopping ? ClosingTimeout(*shared, opened.line, now)
                                 : shared->receive.HoldTimeout(now, HandlerHoldLimit);
    if (plan.device != nullptr && !plan.lost) {
        if (const auto breakEnds = shared->lineBreak.Serve(*plan.device, shared->transmit.Waiting(),
                                                           plan.stopping, now)) {
            plan.timeout = Earliest(plan.timeout, *breakEnds);
            shared->transmit.Resume(*breakEnds);
        }
    }
    plan.sending =
        OutputWaits(*shared) && (!shared->lineBreak.Holding() || plan.device->HoldsOutput());
    if (const auto stall = shared->transmit.StallAt()) {
        plan.stallAt = *stall;
        if (!plan.stopping) {
            plan.timeout = Earliest(plan.timeout, plan.stallAt);
        }
    }
    // With the buffer full, or while pacing, only a hang-up (which poll reports anyway) and
    // room for output are of interest. A reply window is never paced.
    plan.paced = plan.device != nullptr && plan.room && now < loop.paceUntil &&
                 now >= shared->readPromptlyUntil;
    if (plan.paced) {
        plan.timeout = Earliest(plan.timeout, loop.paceUntil);
    }
    plan.held =
        plan.device != nullptr && !plan.lost && plan.room && !plan.paced && plan.device->HasInput();
    if (plan.held) {
        plan.timeout = 0;
    }
    shared->readPaced = plan.paced;
    shared->workerWaitsForever = plan.timeout < 0;
    return plan;
}

bool TApdComPort::Impl::Poll(PollPlan& plan, const WorkerLoop& loop, std::array<pollfd, 2>& ready) {
    ready[0] = {wake_->Descriptor(), POLLIN, 0};
    ready[1] = {-1, 0, 0};
    if (plan.device != nullptr) {
        const int events = (plan.room && !plan.paced ? POLLIN : 0) | (plan.sending ? POLLOUT : 0);
        ready[1] = {plan.device->Descriptor(), static_cast<short>(events), 0};
    } else if (!plan.stopping) {
        ready[1] = {loop.reconnection->Descriptor(), loop.reconnection->Events(), 0};
        plan.timeout = Earliest(plan.timeout, loop.reconnection->NextLook());
    }
    // GCC 12 under -fsanitize=thread takes the array for its first member and warns of an
    // overflow that cannot happen.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    const int polled = ::poll(ready.data(), ready.size(), plan.timeout);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (polled < 0) {
        if (errno != EINTR) {
            MarkLost();
            PauseAfterFailure();
        }
        return false;
    }
    if ((ready[0].revents & POLLIN) != 0) {
        wake_->TakeSignals();
    }
    return true;
}

void TApdComPort::Impl::Serve(const PollPlan& plan, const OpenedAs& opened, WorkerLoop& loop,
                              const std::array<pollfd, 2>& ready) {
    const short revents = ready[1].revents;
    // On room, or once the stall is due (it is timed there); not on every read.
    constexpr short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
    if (plan.sending && ((revents & kWritable) != 0 || Clock::now() >= plan.stallAt)) {
        WriteOutput(*plan.device);
    }
    bool wakeHost = false;
    constexpr short kHungUp = POLLHUP | POLLERR | POLLNVAL;
    if (plan.device != nullptr && !plan.stopping &&
        (plan.held || (revents & (POLLIN | kHungUp)) != 0)) {
        std::size_t count = 0;
        bool large = false;
        wakeHost = ReadDevice(*plan.device, (revents & kHungUp) != 0, count, large);
        if (count > 0) {
            const auto now = Clock::now();
            loop.paceUntil = now + loop.pacer.AfterRead(count, large, now);
        }
    } else if (plan.device == nullptr && !plan.stopping) {
        Reconnect(opened, loop, revents);
    }
    if (wakeHost) {
        CallWakeup();
    }
    WakeHostAfterHold();
}

void TApdComPort::Impl::Reconnect(const OpenedAs& opened, WorkerLoop& loop, short revents) {
    auto back = loop.reconnection->Attempt(revents);
    if (const auto problem = loop.reconnection->TakeProblem()) {
        Tell(PortStatus::Kind::problem, *problem, "; still waiting");
    }
    if (back) {
        Reconnected(std::move(back), opened, loop);
    }
}

void TApdComPort::Impl::LoseDevice(const OpenedAs& opened, WorkerLoop& loop) {
    // Built while the device is still there: when that fails, the next round loses it again.
    auto reconnection = loop.howToReconnect(opened);
    std::shared_ptr<Device> lost;
    {
        auto shared = shared_.Lock();
        lost = std::move(shared->device);
        shared->transmit.Clear();  // these bytes can never go out
    }
    loop.reconnection = std::move(reconnection);
    const std::string why = lost->WhyGone();
    // Closed before anybody hears of it, so that an adapter (or a terminal) can get its old
    // name back.
    lost.reset();
    if (!why.empty()) {
        Tell(PortStatus::Kind::problem, opened.deviceName, ": ", why,
             "; the connection counts as lost");
    }
    loop.lostUntold = !Tell(PortStatus::Kind::lost, opened.deviceName, Gone);
}

void TApdComPort::Impl::Reconnected(std::shared_ptr<Device> device, const OpenedAs& opened,
                                    WorkerLoop& loop) {
    Reconnector howToReconnect = device->HowToReconnect();
    {
        auto shared = shared_.Lock();
        shared->device = std::move(device);
        shared->gone = false;
        // Bytes before the loss and after the return are not one stream.
        shared->receive.triggers.ResetMatches();
    }
    loop.howToReconnect = std::move(howToReconnect);
    loop.reconnection.reset();
    loop.lostUntold = false;
    loop.failure.fill('\0');
    loop.failureTold = true;
    // Only now: whoever hears this may write at once.
    Tell(PortStatus::Kind::back, opened.deviceName, " is back");
}

void TApdComPort::Impl::WriteOutput(Device& device) {
    auto shared = shared_.Lock();
    // The device's own bytes first: half of a doubled byte must precede any other. No data
    // while the line is in break.
    if (device.WriteHeld() == Device::IoResult::gone ||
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

void TApdComPort::Impl::MarkLost() {
    auto shared = shared_.Lock();
    if (shared->device) {
        shared->gone = true;  // nothing more can be read or written; treated as a hang-up
    }
}

void TApdComPort::Impl::PauseAfterFailure() {
    // Whatever made the loop fail (no memory, say) may pass. Until then wait here instead of
    // spinning, and still end at once when the port is closed.
    auto shared = shared_.Lock();
    stopRequested_.wait_for(shared.Lock(), AfterFailure, [&] { return shared->stopping; });
}

bool TApdComPort::Impl::ReadDevice(Device& device, bool hungUp, std::size_t& read, bool& large) {
    auto shared = shared_.Lock();
    ReceiveSide& receive = shared->receive;
    const std::size_t room = std::min(receive.buffer.Free(), receive.readBuffer.size());
    std::size_t count = 0;
    const auto result = device.ReadSome(std::span(receive.readBuffer.data(), room), count, hungUp);
    if (count > 0) {
        read = count;
        large = read >= room / 2;
        const std::size_t eventsBefore = receive.events.size();
        receive.Take(read, MaxArrival, shared->log.get());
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
    wakeup_.Call();
}

void TApdComPort::Impl::SetWakeup(std::function<void()> wakeup) {
    wakeup_.Set(std::move(wakeup));
}

void TApdComPort::Impl::SetStatus(StatusCallback status) {
    status_.Set(std::move(status));
}

}  // namespace port
