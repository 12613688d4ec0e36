// Opening and closing a wire, and what its host does on it: sending, flushing, taking.
#include "wire/Wire.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "WireImpl.h"
#include "posix/ErrorText.h"
#include "wire/OpenError.h"
#include "wire/Opening.h"

namespace wire {

std::atomic<std::int64_t> Wire::Impl::holdUpMicroseconds{0};

Wire::Impl::Impl(OpenedAs openedAs, std::shared_ptr<Device> device, Listener* host)
    : opened(std::move(openedAs)), listener(host) {
    inForce = opened.line;
    device->InForce(inForce);
    if (listener == nullptr) {
        // From here on listener points into queue, so both threads report through one pointer
        // whether or not the host gave a listener.
        queue = std::make_unique<CrossingQueue>(wake);
        listener = queue.get();
    }
    shared.Lock()->device = std::move(device);
}

void Wire::Impl::Start() {
    try {
        worker = std::thread([this] { RunWorkerGuarded(); });
        ::pthread_setname_np(worker.native_handle(), WorkerName);
    } catch (const std::system_error& error) {
        // Close() returns early while open is false, so the device is given up here when the
        // thread cannot start.
        shared.Lock()->device.reset();
        throw Unavailable(std::string("No room for another open port: ") + error.what());
    }
    open = true;
}

// Safe to call twice: Wire::Close() and the destructor both come here, and the second call finds
// open false.
void Wire::Impl::Close() {
    if (!open) {
        return;
    }
    {
        auto locked = shared.Lock();
        // Set under the same lock as sendUntil, so the worker cannot see the closing with an old
        // deadline.
        locked->stopping = true;
        // What is still to go gets the time it needs on the line, within a bound.
        const std::size_t pending =
            locked->device && !locked->gone
                ? locked->transmit.Buffered() +
                      static_cast<std::size_t>(locked->device->OutputQueued())
                : 0;
        locked->sendUntil = Clock::now() + SendingTimeAtClose(opened.line, pending);
    }
    // The worker may be pausing after a failure, on the condition variable, or sleeping in poll(),
    // on the descriptor; each needs its own wake-up.
    stopRequested.notify_all();
    wake.Signal();
    // Joined without the lock, which the worker still needs to finish its last rounds.
    worker.join();
    open = false;
    std::shared_ptr<Device> device;
    {
        // The device is taken out under the lock but let go after it, so its destruction does not
        // hold the lock.
        auto locked = shared.Lock();
        DropWaiting(*locked);
        device = std::move(locked->device);
    }
    device.reset();
}

bool Wire::Impl::OutputWaits(const Shared& locked) {
    return locked.device && (locked.transmit.Waiting() || locked.device->HoldsOutput());
}

Crossing Wire::Impl::Written(const Shared& locked, const Stamp& writtenAt,
                             std::span<const std::uint8_t> bytes, std::uint32_t tag) const {
    Crossing crossing;
    crossing.kind = Crossing::Kind::written;
    crossing.stamp = writtenAt;
    crossing.due = crossing.stamp.steady;
    if (locked.device && locked.device->DrainsAtLineRate()) {
        // The driver's queue already includes the block just written: 10 bytes queued at 1 ms each
        // make it due 10 ms after the stamp. A negative count would become huge as a size_t, hence
        // the floor of 0.
        const int queued = std::max(locked.device->OutputQueued(), 0);
        crossing.due += TimeOnLine(opened.line, static_cast<std::size_t>(queued));
    }
    crossing.bytes = bytes;
    crossing.tag = tag;
    return crossing;
}

void Wire::Impl::TellWritten(Shared& locked, const Stamp& writtenAt,
                             std::span<const std::uint8_t> atOnce, std::uint32_t atOnceTag) {
    const auto tell = [&](std::span<const std::uint8_t> bytes, std::uint32_t tag) {
        listener->Crossed(Written(locked, writtenAt, bytes, tag));
    };
    // The order of the test matters: the worker passes no atOnce block, so it never reads handing,
    // which belongs to the host thread without a lock.
    if (!atOnce.empty() && handing.on) {
        // SendAndTake hands it itself, after what was kept before it at this point.
        handing.written = Written(locked, writtenAt, atOnce, atOnceTag);
        handing.told = true;
        queue->Claim();
        return;
    }
    if (!atOnce.empty()) {
        tell(atOnce, atOnceTag);
        return;
    }
    const std::uint64_t taken = locked.transmit.Taken();
    // With 300 bytes taken, a block ending at 250 is told and one ending at 400 stays, even if
    // part of it is in the driver.
    while (!locked.blocks.empty() && locked.blocks.front().end <= taken) {
        tell(locked.blocks.front().bytes, locked.blocks.front().tag);
        locked.blocks.pop_front();
    }
    if (!locked.transmit.Waiting()) {
        locked.blocks.clear();  // dropped after a stall or a failed write: they never crossed
    }
}

// Both must go together: dropped bytes never count as taken, so a block left behind would be told
// as written once later bytes reached its end.
void Wire::Impl::DropWaiting(Shared& locked) {
    locked.transmit.Clear();
    locked.blocks.clear();
}

Wire::Wire(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The worker must be joined before Impl goes, since destroying a joinable std::thread ends the
// process.
Wire::~Wire() {
    Close();
}

std::unique_ptr<Wire> Wire::Open(const Settings& settings, Listener* listener) {
    Opening opening(settings);
    while (!opening.Done()) {
        pollfd ready{opening.Descriptor(), opening.Events(), 0};
        // Rounded up, so that 0.3 ms left waits 1 ms instead of spinning on a timeout of 0. A
        // passed deadline is raised to 0, because poll() takes a negative timeout as forever; one
        // beyond a minute just takes more rounds.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(opening.Deadline() - Clock::now());
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
        if (polled < 0 && errno != EINTR) {
            throw Unavailable("Cannot wait for " + settings.path + ": " + os::ErrorText(errno));
        }
        opening.Step(polled > 0 ? ready.revents : 0);
    }
    return opening.Start(listener);
}

const std::string& Wire::DeviceName() const {
    return impl_->opened.deviceName;
}

const line::Settings& Wire::InForce() const {
    return impl_->inForce;
}

// The lock is held throughout, so the room check, the write and the record of the block are one
// step to the worker.
Wire::Sent Wire::Send(std::span<const std::uint8_t> bytes, std::uint32_t tag, bool awaitsReply) {
    Impl& impl = *impl_;
    auto locked = impl.shared.Lock();
    if (locked->gone || !locked->device) {
        return Sent::gone;
    }
    if (bytes.empty()) {
        return Sent::sent;
    }
    // Asking clears the failure: this block is refused unsent, and the same block given again can
    // go.
    if (locked->transmit.TakeFailure()) {
        return Sent::droppedBefore;
    }
    const std::size_t pending =
        locked->transmit.Buffered() + static_cast<std::size_t>(locked->device->OutputQueued());
    // Pending bytes above TransmitCapacity leave a room of 0; without the min the unsigned
    // subtraction would wrap to a huge room.
    if (bytes.size() > TransmitCapacity - std::min(pending, TransmitCapacity)) {
        return Sent::noRoom;
    }
    const bool wasWaiting = Impl::OutputWaits(*locked);
    const auto now = Clock::now();
    // Where the block's last byte falls in the count of bytes taken: 1000 taken, 20 buffered and 8
    // new give 1028. It is worked out before the write, which changes both counts.
    const std::uint64_t end = locked->transmit.Taken() + locked->transmit.Buffered() + bytes.size();
    std::chrono::microseconds breakFirst{0};
    auto result = Device::IoResult::done;
    if (locked->lineBreak.Armed() || Impl::holdUpMicroseconds.load() > 0) {
        // The worker breaks the line first (or is held up), then sends the block.
        locked->transmit.Hold(bytes, now);
        breakFirst =
            locked->lineBreak.Armed() ? locked->lineBreak.Length() : std::chrono::milliseconds(0);
    } else {
        result = locked->transmit.Send(*locked->device, bytes, now);
    }
    const Stamp writtenAt = Stamp::Now();
    // Only marks the loss; the worker, once woken, closes the device and starts waiting for its
    // return.
    if (result == Device::IoResult::gone) {
        locked->gone = true;
        impl.wake.Signal();
        return Sent::gone;
    }
    if (result != Device::IoResult::done) {
        return Sent::failed;
    }
    // Still under the lock, so the listener hears of the block before either thread can tell it as
    // written.
    impl.listener->Handed(bytes, tag);
    if (locked->transmit.Taken() >= end) {
        impl.TellWritten(*locked, writtenAt, bytes, tag);
    } else {
        locked->blocks.push_back({end, tag, {bytes.begin(), bytes.end()}});
    }
    bool wakeWorker = !wasWaiting && Impl::OutputWaits(*locked);  // it now waits for room too
    if (awaitsReply && locked->replyWindow.count() > 0 && !locked->readAtOnce) {
        // With 20 bytes at 1 ms each, a window of 50 ms and no break, reading stays prompt for 70
        // ms. pending dates from before the write, so the new bytes count once.
        locked->readPromptlyUntil = now + breakFirst +
                                    TimeOnLine(impl.opened.line, pending + bytes.size()) +
                                    locked->replyWindow;
        wakeWorker = wakeWorker || locked->readPaced;  // it reads at once from now on
    }
    if (wakeWorker) {
        impl.wake.Signal();
    }
    return Sent::sent;
}

Wire::Sent Wire::SendAndTake(std::span<const std::uint8_t> bytes, std::uint32_t tag,
                             bool awaitsReply, const std::function<void(const Crossing&)>& each) {
    Impl& impl = *impl_;
    if (!impl.queue) {
        return Send(bytes, tag, awaitsReply);
    }
    // A block the driver takes at once is handed here, never kept: what the queue kept before
    // it is claimed at the same point of the stream and handed first; what comes after it stays
    // kept, and signalled, for the host's next look.
    impl.handing.on = true;
    impl.handing.told = false;
    Sent sent = Sent::failed;
    try {
        sent = Send(bytes, tag, awaitsReply);
    } catch (...) {
        // Left on, it would make a later plain Send put its crossing into handing, where nobody
        // hands it out.
        impl.handing.on = false;
        throw;
    }
    impl.handing.on = false;
    // Send has released the lock by now, so each runs without it.
    if (impl.handing.told) {
        impl.queue->HandOut(each);
        each(impl.handing.written);
    }
    return sent;
}

void Wire::BreakBeforeNextSend(std::chrono::milliseconds length) {
    impl_->shared.Lock()->lineBreak.Arm(length);
}

std::size_t Wire::Pending() const {
    auto locked = impl_->shared.Lock();
    if (!locked->device) {
        return 0;
    }
    return locked->transmit.Buffered() + static_cast<std::size_t>(locked->device->OutputQueued());
}

std::optional<std::uint64_t> Wire::Overruns() const {
    auto locked = impl_->shared.Lock();
    if (locked->gone || !locked->device) {
        return std::nullopt;
    }
    return locked->device->Overruns();
}

bool Wire::Gone() const {
    auto locked = impl_->shared.Lock();
    return locked->gone || !locked->device;
}

// Both queues are emptied under one lock, so the worker cannot move buffered bytes into the driver
// between the two steps.
void Wire::FlushOutput() {
    auto locked = impl_->shared.Lock();
    const bool wasWaiting = Impl::OutputWaits(*locked);
    impl_->DropWaiting(*locked);
    if (locked->device) {
        locked->device->FlushOutput();
    }
    if (!wasWaiting && Impl::OutputWaits(*locked)) {
        impl_->wake.Signal();  // a network port's request to purge waits for room
    }
}

// The worker reads and tells under this lock, so no read falls between the flush and
// alsoUnderLock. That callback must not call a method here that locks: the mutex is not recursive.
void Wire::FlushInput(const std::function<void()>& alsoUnderLock) {
    auto locked = impl_->shared.Lock();
    const bool wasWaiting = Impl::OutputWaits(*locked);
    if (locked->device) {
        locked->device->FlushInput();
    }
    if (alsoUnderLock) {
        alsoUnderLock();
    }
    if (!wasWaiting && Impl::OutputWaits(*locked)) {
        impl_->wake.Signal();  // a network port's request to purge waits for room
    }
}

void Wire::SetTransmitTimeout(std::chrono::milliseconds timeout) {
    impl_->shared.Lock()->transmit.SetTimeout(timeout);
}

void Wire::SetReplyWindow(std::chrono::milliseconds window) {
    auto locked = impl_->shared.Lock();
    locked->replyWindow = std::max(window, std::chrono::milliseconds(0));
    // A window of 0 also ends one already running, but leaves the endless one of ReadAtOnce()
    // alone.
    if (locked->replyWindow.count() == 0 && !locked->readAtOnce) {
        locked->readPromptlyUntil = {};
    }
}

void Wire::ReadAtOnce() {
    {
        auto locked = impl_->shared.Lock();
        locked->readAtOnce = true;
        // PlanPoll paces only once this time has passed, which now never happens; the signal ends
        // a paced poll() already under way.
        locked->readPromptlyUntil = Clock::time_point::max();
    }
    impl_->wake.Signal();
}

void Wire::Wake() const {
    impl_->wake.Signal();
}

bool Wire::WaitsForever() const {
    return impl_->waitsForever.load();
}

int Wire::Descriptor() const {
    // poll() ignores an entry with a negative descriptor, so a host with its own listener may
    // still pass the -1 on.
    return impl_->queue ? impl_->queue->Descriptor() : -1;
}

void Wire::Take(const std::function<void(const Crossing&)>& each) {
    if (impl_->queue) {
        impl_->queue->Take(each);
    }
}

void Wire::Close() {
    impl_->Close();
}

}  // namespace wire
