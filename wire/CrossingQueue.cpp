#include "CrossingQueue.h"

#include <span>

namespace wire {

std::size_t CrossingQueue::Room() {
    std::lock_guard lock(mutex_);
    const std::size_t room = bytes_.size() >= Wire::KeptBytes ? 0 : Wire::KeptBytes - bytes_.size();
    full_ = room == 0;
    return room;
}

void CrossingQueue::Crossed(const Crossing& crossing) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = kept_.empty();
        kept_.push_back({crossing.kind, crossing.stamp, crossing.due, crossing.bytes.size(),
                         crossing.errors.size(), crossing.tag, std::string(crossing.text)});
        bytes_.insert(bytes_.end(), crossing.bytes.begin(), crossing.bytes.end());
        errors_.insert(errors_.end(), crossing.errors.begin(), crossing.errors.end());
    }
    if (first) {
        ready_.Signal();
    }
}

void CrossingQueue::Take(const std::function<void(const Crossing&)>& each) {
    // The descriptor is read before the lock, not under it: the worker asks for Room() under
    // that lock when bytes come, and would sleep on it for the length of a system call. A
    // crossing kept between the two is taken below and leaves the descriptor readable once more.
    ready_.TakeSignals();
    Claim();
    HandOut(each);
}

void CrossingQueue::Claim() {
    bool wasFull = false;
    {
        std::lock_guard lock(mutex_);
        taking_.clear();
        takingBytes_.clear();
        takingErrors_.clear();
        kept_.swap(taking_);
        bytes_.swap(takingBytes_);
        errors_.swap(takingErrors_);
        wasFull = std::exchange(full_, false);
    }
    if (wasFull) {
        workerWake_.Signal();
    }
}

void CrossingQueue::HandOut(const std::function<void(const Crossing&)>& each) {
    std::size_t at = 0;
    std::size_t errorsAt = 0;
    for (const Kept& kept : taking_) {
        Crossing crossing;
        crossing.kind = kept.kind;
        crossing.stamp = kept.stamp;
        crossing.due = kept.due;
        crossing.bytes = std::span(takingBytes_).subspan(at, kept.size);
        crossing.errors = std::span(takingErrors_).subspan(errorsAt, kept.errors);
        crossing.tag = kept.tag;
        crossing.text = kept.text;
        at += kept.size;
        errorsAt += kept.errors;
        each(crossing);
    }
    taking_.clear();  // handed out once
    takingBytes_.clear();
    takingErrors_.clear();
}

}  // namespace wire
