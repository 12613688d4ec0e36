#include "record/Intake.h"

#include <utility>

namespace record {

void Batch::Clear() {
    crossings.clear();
    bytes.Clear();
    openings.clear();
    overflowed = false;
}

void Intake::NotifyIfFirst() {
    if (pending_.crossings.empty() && notify_) {
        notify_();
    }
}

Crossing& Intake::Push(Crossing::Kind kind) {
    Crossing& crossing = pending_.crossings.emplace_back();
    crossing.kind = kind;
    crossing.at = port::TapTime::Now();
    return crossing;
}

void Intake::Opened(const port::TapOpening& opening) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    NotifyIfFirst();
    Push(Crossing::Kind::opened).opening = pending_.openings.size();
    pending_.openings.push_back(opening);
}

void Intake::Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                     std::chrono::microseconds onWire) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    dropping_ = pending_.bytes.Size() + bytes.size() > MaxPendingBytes;
    if (dropping_) {
        pending_.overflowed = true;
        return;
    }
    NotifyIfFirst();
    const auto as = kind == Kind::written ? Crossing::Kind::written
                    : kind == Kind::typed ? Crossing::Kind::typed
                                          : Crossing::Kind::received;
    Crossing& crossing = Push(as);
    crossing.place = pending_.bytes.Append(bytes);
    crossing.size = bytes.size();
    crossing.onWire = onWire;
}

void Intake::Matched(std::uint16_t trigger) {
    std::lock_guard lock(mutex_);
    // Always after a received block; a match in a block that was dropped goes with it.
    if (!closed_ && !dropping_) {
        Push(Crossing::Kind::matched).trigger = trigger;
    }
}

void Intake::Request(std::uint16_t trigger) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    NotifyIfFirst();
    Push(Crossing::Kind::request).trigger = trigger;
}

void Intake::Take(Batch& into) {
    into.Clear();
    std::lock_guard lock(mutex_);
    std::swap(into, pending_);
    into.takenAt = Clock::now();
}

void Intake::SetNotify(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

void Intake::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.Clear();
    notify_ = nullptr;
}

}  // namespace record
