// The worker thread of a wire.
//
// Principles of operation: the worker sleeps in poll() on the device and on the wake-up
// descriptor, never in a sleep loop. It reads only while its taker has room, so a taker that
// falls behind leaves the bytes in the kernel instead of dropping them; the taker's Wake()
// makes it look again. It reads and tells the read under the lock, so a FlushInput sees the
// stream at a clean point, and stamps the read when read() returned.
// Sending: Send writes what the driver takes at once and leaves the rest in the transmit
// buffer; while bytes wait there the worker also asks poll() for room and moves them on, and
// drops them when the device takes nothing for the transmit timeout. A block is told written
// when its last byte is in the driver. Closing lets it go on sending for the time the waiting
// bytes need on the line, within MaxSendingAtClose.
// A hang-up (POLLHUP or POLLERR, or EIO from read or write; a read of 0 alone proves nothing on
// a terminal, and ends a connection), or a poll() that fails, loses the device: the worker
// closes it, so that an adapter plugged in again can get its old name back, and waits for it
// to come back (Reconnection.h). An exception out of the loop is such a loss too.
// Under host reads (HostReading.cpp) it leaves the input to the host: it polls the device only
// for room and for a hang-up, and reads only what is left on a line it sees hung up.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <span>

#include "WireImpl.h"

namespace wire {
namespace {

int Earliest(int timeout, std::chrono::steady_clock::time_point when) {
    if (when == std::chrono::steady_clock::time_point::max()) {
        return timeout;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    return timeout < 0 ? ms : std::min(timeout, ms);
}

constexpr const char* GoneText = " is gone; waiting for it to come back";

}  // namespace

void Wire::Impl::RunWorkerGuarded() {
    WorkerLoop loop;
    loop.howToReconnect = opened.howToReconnect;
    for (;;) {
        try {
            RunWorker(loop);
            return;
        } catch (const std::exception& error) {
            WorkerFailed(loop, error.what());
        } catch (...) {
            WorkerFailed(loop, "an unknown exception");
        }
    }
}

void Wire::Impl::WorkerFailed(WorkerLoop& loop, const char* what) {
    // The loop starts again from the lost device, after a pause, so that a failure that
    // repeats does not spin. The device is lost before the host hears of it: whoever hears it
    // and then writes must hear that it is gone. A failure that repeats is told once; one
    // that leaves no memory for its text is told once there is.
    MarkLost();
    if (std::strncmp(loop.failure.data(), what, loop.failure.size() - 1) != 0) {
        std::strncpy(loop.failure.data(), what, loop.failure.size() - 1);
        loop.failureTold = false;
    }
    TellFailure(loop);
    PauseAfterFailure();
}

void Wire::Impl::TellFailure(WorkerLoop& loop) {
    if (!loop.failureTold) {
        loop.failureTold =
            Tell(Crossing::Kind::problem, opened.deviceName, ": ", loop.failure.data(),
                 " in the port's worker; the device counts as lost");
    }
}

void Wire::Impl::RunWorker(WorkerLoop& loop) {
    for (;;) {
        TellFailure(loop);
        PollPlan plan = PlanPoll(loop);
        if (plan.end) {
            return;
        }
        if (plan.lost) {
            LoseDevice(loop);
            continue;
        }
        // The loss only after its cause: memory can come back between the two.
        if (loop.lostUntold && loop.failureTold &&
            Tell(Crossing::Kind::lost, opened.deviceName, GoneText)) {
            loop.lostUntold = false;
        }
        if (plan.device == nullptr && !plan.stopping && !loop.reconnection) {
            loop.reconnection = loop.howToReconnect(opened);  // neither: what the last one said
        }
        std::array<pollfd, 2> ready{};
        if (Poll(plan, loop, ready)) {
            Serve(plan, loop, ready);
        }
        listener->Due();
    }
}

Wire::Impl::PollPlan Wire::Impl::PlanPoll(const WorkerLoop& loop) {
    PollPlan plan;
    auto locked = shared.Lock();
    const auto now = Clock::now();
    if (locked->stopping && !SendingAtClose(*locked, now)) {
        plan.end = true;
        return plan;
    }
    plan.stopping = locked->stopping;
    plan.device = locked->device.get();
    plan.lost = locked->gone && plan.device != nullptr;
    plan.room = !plan.stopping && listener->Room() > 0;
    plan.timeout =
        plan.stopping ? ClosingTimeout(*locked, now) : Earliest(-1, listener->Deadline());
    if (plan.device != nullptr && !plan.lost) {
        if (const auto breakEnds = locked->lineBreak.Serve(*plan.device, locked->transmit.Waiting(),
                                                           plan.stopping, now)) {
            plan.timeout = Earliest(plan.timeout, *breakEnds);
            locked->transmit.Resume(*breakEnds);
        }
    }
    plan.sending =
        OutputWaits(*locked) && (!locked->lineBreak.Holding() || plan.device->HoldsOutput());
    if (const auto stall = locked->transmit.StallAt()) {
        plan.stallAt = *stall;
        if (!plan.stopping) {
            plan.timeout = Earliest(plan.timeout, plan.stallAt);
        }
    }
    // With no room, or while pacing, only a hang-up (which poll reports anyway) and room for
    // output are of interest. A reply window is never paced.
    // Host reads: the host's poll takes the input, this one only sees a hang-up.
    plan.hostReads = locked->hostReads;
    plan.paced = plan.device != nullptr && plan.room && !plan.hostReads && now < loop.paceUntil &&
                 now >= locked->readPromptlyUntil;
    if (plan.paced) {
        plan.timeout = Earliest(plan.timeout, loop.paceUntil);
    }
    plan.held = plan.device != nullptr && !plan.lost && plan.room && !plan.paced &&
                !plan.hostReads && plan.device->HasInput();
    if (plan.held) {
        plan.timeout = 0;
    }
    locked->readPaced = plan.paced;
    waitsForever.store(plan.timeout < 0);
    return plan;
}

bool Wire::Impl::Poll(PollPlan& plan, const WorkerLoop& loop, std::array<pollfd, 2>& ready) {
    ready[0] = {wake.Descriptor(), POLLIN, 0};
    ready[1] = {-1, 0, 0};
    if (plan.device != nullptr) {
        const int events = (plan.room && !plan.paced && !plan.hostReads ? POLLIN : 0) |
                           (plan.sending ? POLLOUT : 0);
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
        wake.TakeSignals();
    }
    return true;
}

void Wire::Impl::Serve(const PollPlan& plan, WorkerLoop& loop, const std::array<pollfd, 2>& ready) {
    const short revents = ready[1].revents;
    // On room, or once the stall is due (it is timed there); not on every read.
    constexpr short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
    if (plan.sending && ((revents & kWritable) != 0 || Clock::now() >= plan.stallAt)) {
        WriteOutput(*plan.device);
    }
    constexpr short kHungUp = POLLHUP | POLLERR | POLLNVAL;
    if (plan.device != nullptr && !plan.stopping &&
        (plan.held || (revents & (POLLIN | kHungUp)) != 0)) {
        std::size_t count = 0;
        bool large = false;
        ReadDevice(*plan.device, (revents & kHungUp) != 0, count, large);
        if (count > 0) {
            const auto now = Clock::now();
            loop.paceUntil = now + loop.pacer.AfterRead(count, large, now);
        }
    } else if (plan.device == nullptr && !plan.stopping) {
        Reconnect(loop, revents);
    }
}

void Wire::Impl::Reconnect(WorkerLoop& loop, short revents) {
    auto back = loop.reconnection->Attempt(revents);
    if (const auto problem = loop.reconnection->TakeProblem()) {
        Tell(Crossing::Kind::problem, *problem, "; still waiting");
    }
    if (back) {
        Reconnected(std::move(back), loop);
    }
}

void Wire::Impl::LoseDevice(WorkerLoop& loop) {
    // Built while the device is still there: when that fails, the next round loses it again.
    auto reconnection = loop.howToReconnect(opened);
    std::shared_ptr<Device> lost;
    {
        auto locked = shared.Lock();
        lost = std::move(locked->device);
        locked->hostMayRead = false;
        DropWaiting(*locked);  // these bytes can never go out
    }
    loop.reconnection = std::move(reconnection);
    const std::string why = lost->WhyGone();
    // Closed before anybody hears of it, so that an adapter (or a terminal) can get its old
    // name back.
    lost.reset();
    if (!why.empty()) {
        Tell(Crossing::Kind::problem, opened.deviceName, ": ", why,
             "; the connection counts as lost");
    }
    TellFailure(loop);
    loop.lostUntold = !loop.failureTold || !Tell(Crossing::Kind::lost, opened.deviceName, GoneText);
}

void Wire::Impl::Reconnected(std::shared_ptr<Device> device, WorkerLoop& loop) {
    Reconnector howToReconnect = device->HowToReconnect();
    {
        auto locked = shared.Lock();
        locked->device = std::move(device);
        locked->gone = false;
    }
    loop.howToReconnect = std::move(howToReconnect);
    loop.reconnection.reset();
    loop.lostUntold = false;
    loop.failure.fill('\0');
    loop.failureTold = true;
    // Only now: whoever hears this may write at once, and a host that reads may read. The
    // wire's own queue hears it under the lock with that change, so that a host that took it
    // polls the device at once and reads nothing before it. A host's listener hears it with no
    // lock of the wire held, as every lost, back and problem: its status callbacks write.
    if (queue) {
        auto locked = shared.Lock();
        Tell(Crossing::Kind::back, opened.deviceName, " is back");
        ++locked->period;
        locked->hostMayRead = true;
        return;
    }
    Tell(Crossing::Kind::back, opened.deviceName, " is back");
}

void Wire::Impl::WriteOutput(Device& device) {
    if (const auto hold = holdUpMicroseconds.load(); hold > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(hold));  // the test seam only
    }
    auto locked = shared.Lock();
    // The device's own bytes first: half of a doubled byte must precede any other. No data
    // while the line is in break.
    if (device.WriteHeld() == Device::IoResult::gone ||
        (!locked->lineBreak.Holding() &&
         locked->transmit.WriteWaiting(device, Clock::now()) == Device::IoResult::gone)) {
        locked->gone = true;
    }
    TellWritten(*locked, Stamp::Now());
}

bool Wire::Impl::SendingAtClose(const Shared& locked, Clock::time_point now) const {
    return locked.device && !locked.gone && now < locked.sendUntil &&
           (OutputWaits(locked) || locked.device->OutputQueued() > 0);
}

int Wire::Impl::ClosingTimeout(const Shared& locked, Clock::time_point now) const {
    if (OutputWaits(locked)) {
        return Earliest(-1, locked.sendUntil);  // poll says when there is room
    }
    // Only the driver holds bytes: look again when they should be out.
    const auto queued = static_cast<std::size_t>(locked.device->OutputQueued());
    const auto sent = now + std::max<Clock::duration>(std::chrono::milliseconds(1),
                                                      TimeOnLine(opened.line, queued));
    return Earliest(-1, std::min(sent, locked.sendUntil));
}

void Wire::Impl::MarkLost() {
    auto locked = shared.Lock();
    if (locked->device) {
        locked->gone = true;  // nothing more can be read or written; treated as a hang-up
    }
}

void Wire::Impl::PauseAfterFailure() {
    // Whatever made the loop fail (no memory, say) may pass. Until then wait here instead of
    // spinning, and still end at once when the line is closed.
    auto locked = shared.Lock();
    stopRequested.wait_for(locked.Lock(), AfterFailure, [&] { return locked->stopping; });
}

void Wire::Impl::ReadDevice(Device& device, bool hungUp, std::size_t& read, bool& large) {
    auto locked = shared.Lock();
    if (locked->hostReads && (!hungUp || locked->gone)) {
        return;  // the host reads; a hang-up it has met already is the loss
    }
    const std::size_t room = std::min(listener->Room(), locked->readBuffer.size());
    std::size_t count = 0;
    const auto result = device.ReadSome(std::span(locked->readBuffer.data(), room), count, hungUp);
    if (count > 0) {
        read = count;
        large = read >= room / 2;
        Crossing crossing;
        crossing.kind = Crossing::Kind::read;
        crossing.stamp = Stamp::Now();
        crossing.due = crossing.stamp.steady;
        crossing.bytes = std::span(locked->readBuffer.data(), count);
        crossing.errors = device.Errors();
        listener->Crossed(crossing);
    }
    if (result != Device::IoResult::done) {
        locked->gone = true;  // what was read before is still told
    }
}

}  // namespace wire
