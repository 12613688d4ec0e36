/*
 * Feeds received bytes through the buffer and triggers into the event queue, and works out how
 * long a running handler may hold back the next event. Clearing the buffer goes together with
 * clearing events and partial matches, which refer to bytes that are gone.
 */
#include "ReceiveSide.h"

#include <algorithm>
#include <span>

namespace port {

void ReceiveSide::Reset() {
    buffer.Clear();
    events.clear();
    triggers.ResetMatches();
}

void ReceiveSide::Take(std::span<const std::uint8_t> bytes, std::size_t maxArrival,
                       DispatchLog* log) {
    // 600 bytes with a maxArrival of 255 become arrivals of 255, 255 and 90; maxArrival must not
    // be 0, or the loop never advances.
    for (std::size_t at = 0; at < bytes.size(); at += maxArrival) {
        const auto arrival = bytes.subspan(at, std::min(maxArrival, bytes.size() - at));
        if (log != nullptr) {
            log->Add(DispatchLog::Kind::readcom, static_cast<std::uint16_t>(arrival.size()),
                     arrival);
        }
        TakeArrival(arrival, buffer, triggers, events);
    }
}

int ReceiveSide::HoldTimeout(Clock::time_point now, std::chrono::milliseconds limit) const {
    if (running.empty() || events.empty() || holdWakeSent) {
        return -1;
    }
    // Rounded up, so that a wait of this length does not end before HoldExpired turns true.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(running.back() + limit - now);
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

bool ReceiveSide::HoldExpired(Clock::time_point now, std::chrono::milliseconds limit) const {
    return !running.empty() && now - running.back() >= limit;
}

bool ReceiveSide::ReleaseRead() {
    const bool wasFull = buffer.Free() == 0;
    buffer.ReleaseRead();
    return wasFull && buffer.Free() > 0;
}

bool ReceiveSide::DropUnread() {
    const bool wasFull = buffer.Free() == 0;
    buffer.DropUnread();
    events.clear();
    triggers.ResetMatches();
    return wasFull;
}

}  // namespace port
