// Host reads: the host's own thread reads the device when its poll says so, and the worker
// sleeps through the replies. Each read is made under the wire's lock, as the worker's are, and
// what the worker kept before it (a block written late, its reads of a hung-up line, lost and
// back) is claimed at that same point of the stream and handed out first.
#include <algorithm>

#include "WireImpl.h"

namespace wire {
namespace {

constexpr short kHungUp = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

bool Wire::HostReads() {
    Impl& impl = *impl_;
    if (!impl.queue) {
        return false;
    }
    impl.host.reads = true;
    impl.shared.Lock()->hostReads = true;
    impl.wake.Signal();  // its next poll leaves the input to the host
    return true;
}

Wire::Clock::time_point Wire::Watch(std::span<pollfd, 2> into) {
    Impl& impl = *impl_;
    into[0] = {Descriptor(), POLLIN, 0};
    into[1] = {-1, 0, 0};
    impl.host.watched = 0;
    impl.host.held = false;
    if (!impl.host.reads) {
        return Clock::time_point::max();
    }
    auto locked = impl.shared.Lock();
    if (!locked->device || locked->gone || !locked->hostMayRead) {
        return Clock::time_point::max();  // the worker has the line until it is back
    }
    impl.host.watched = locked->period;
    // A pause that ends within a reply window paces nothing: no clock read for it.
    bool paced = false;
    if (impl.host.paceUntil > locked->readPromptlyUntil) {
        const auto now = Clock::now();
        paced = now < impl.host.paceUntil && now >= locked->readPromptlyUntil;
    }
    into[1] = {locked->device->Descriptor(), static_cast<short>(paced ? 0 : POLLIN), 0};
    if (paced) {
        return impl.host.paceUntil;
    }
    impl.host.held = locked->device->HasInput();
    return impl.host.held ? Clock::now() : Clock::time_point::max();
}

void Wire::Take(std::span<const pollfd, 2> polled,
                const std::function<void(const Crossing&)>& each) {
    Impl& impl = *impl_;
    if (!impl.queue) {
        return;
    }
    const bool kept = (polled[0].revents & POLLIN) != 0;
    const bool readable = impl.host.watched != 0 && polled[1].fd >= 0 &&
                          (impl.host.held || (polled[1].revents & (POLLIN | kHungUp)) != 0);
    if (readable) {
        if (kept) {
            impl.queue->Acknowledge();
        }
        impl.HostRead(polled[1].revents, each);
    } else if (kept) {
        impl.queue->Take(each);
    }
}

void Wire::Impl::HostRead(short revents, const std::function<void(const Crossing&)>& each) {
    std::size_t count = 0;
    Stamp stamp;
    {
        auto locked = shared.Lock();
        if (locked->device && !locked->gone && locked->hostMayRead &&
            locked->period == host.watched) {
            const bool wasWaiting = OutputWaits(*locked);
            const auto result =
                locked->device->ReadSome(std::span(host.buffer), count, (revents & kHungUp) != 0);
            stamp = Stamp::Now();
            // Copied: the worker may read the device again once the lock is let go.
            const auto errors = locked->device->Errors();
            host.errors.assign(errors.begin(), errors.end());
            if (result != Device::IoResult::done) {
                locked->gone = true;  // the worker loses it; what was read is still told
                wake.Signal();
            } else if (!wasWaiting && OutputWaits(*locked)) {
                wake.Signal();  // a network port's answer to its server goes out on the worker
            }
        }
        queue->Claim();
    }
    queue->HandOut(each);
    if (count == 0) {
        return;
    }
    const auto now = stamp.steady;
    host.paceUntil = now + host.pacer.AfterRead(count, count >= host.buffer.size() / 2, now);
    Crossing crossing;
    crossing.kind = Crossing::Kind::read;
    crossing.stamp = stamp;
    crossing.due = stamp.steady;
    crossing.bytes = std::span(host.buffer.data(), count);
    crossing.errors = host.errors;
    each(crossing);
}

}  // namespace wire
