/*
 * Queues what the port's tap reports and hands it over in batches. Each call appends a Crossing to
 * pending_ under mutex_, with any bytes kept in the same batch, and Take swaps the whole batch
 * out, so the lock is held only briefly however much waits. After Close nothing more is queued.
 */
#include "Intake.h"

#include <algorithm>
#include <utility>

namespace record {

void Batch::Clear() {
    crossings.clear();
    bytes.Clear();
    openings.clear();
    overflowed = false;
}

void Intake::NotifyIfFirst() {
    // Must run before Push, which ends the emptiness it tests for.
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
    // The index is the size before push_back, so these two steps must keep their order.
    Push(Crossing::Kind::opened).opening = pending_.openings.size();
    pending_.openings.push_back(opening);
}

bool Intake::Keep(Crossing::Kind kind, std::span<const std::uint8_t> bytes) {
    // Decided afresh for each block. With 60 MiB waiting, a block of 5 MiB is dropped, yet one of
    // 4 MiB after it still fits, as exactly the limit is allowed.
    dropping_ = pending_.bytes.Size() + bytes.size() > MaxPendingBytes;
    if (dropping_) {
        pending_.overflowed = true;
        return false;
    }
    NotifyIfFirst();
    Crossing& crossing = Push(kind);
    crossing.place = pending_.bytes.Append(bytes);
    crossing.size = bytes.size();
    return true;
}

void Intake::Handed(Kind kind, std::uint32_t block, std::span<const std::uint8_t> bytes,
                    std::chrono::microseconds onWire) {
    std::lock_guard lock(mutex_);
    if (closed_ || !Keep(Crossing::Kind::handed, bytes)) {
        return;
    }
    // The crossing Keep has just pushed; the lock keeps it the last one.
    Crossing& crossing = pending_.crossings.back();
    crossing.onWire = onWire;
    crossing.block = block;
    crossing.typed = kind == Kind::typed;
}

void Intake::Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                     const port::TapStamps& stamps) {
    std::lock_guard lock(mutex_);
    const auto as = kind == Kind::written ? Crossing::Kind::written
                    : kind == Kind::typed ? Crossing::Kind::typed
                                          : Crossing::Kind::received;
    if (closed_ || !Keep(as, bytes)) {
        return;
    }
    Crossing& crossing = pending_.crossings.back();
    crossing.at = stamps.at;
    crossing.due = stamps.due;
    // With the last take at 12 ms, a stamp of 10 ms moves to 12 ms, its wall time moves on by the
    // same 2 ms, and due becomes at least 12 ms.
    if (crossing.at.steady < lastTaken_) {
        // Stamped just before the last take and told just after it: it counts from the take.
        const auto late = lastTaken_ - crossing.at.steady;
        crossing.at.steady = lastTaken_;
        crossing.at.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(late);
        crossing.due = std::max(crossing.due, lastTaken_);
    }
    crossing.block = stamps.block;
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
    // Emptied before the lock is taken, so the tap does not wait for it. The swap then makes this
    // cleared batch the new pending_.
    into.Clear();
    std::lock_guard lock(mutex_);
    std::swap(into, pending_);
    // Read under the lock, like the times Push gives, so no later Push is stamped before it;
    // Crossed moves the wire's stamps up to it.
    into.takenAt = Clock::now();
    lastTaken_ = into.takenAt;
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
