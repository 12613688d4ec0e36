#pragma once
// The receive side of an open port, which the worker and the host share under the port's lock:
// the receive buffer, the armed triggers, the events queued in stream order, and the running
// handlers that hold the next event back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "Arrival.h"
#include "DispatchLog.h"
#include "ReceiveBuffer.h"
#include "TriggerTable.h"

namespace port {

struct ReceiveSide {
    using Clock = std::chrono::steady_clock;

    ReceiveBuffer buffer;
    TriggerTable triggers;  // armed triggers survive a closing, so Reset keeps them
    std::deque<PortEvent> events;
    std::vector<Clock::time_point> running;  // start of each running handler, innermost last
    bool holdWakeSent = false;  // the host was woken for the innermost handler's hold expiry
    int availRunning = 0;       // avail handlers running (nested ones included)

    // Nothing received, nothing queued, no partial match.
    void Reset();
    // Takes bytes as arrivals of at most maxArrival bytes each, noting each in log when there
    // is one.
    void Take(std::span<const std::uint8_t> bytes, std::size_t maxArrival, DispatchLog* log);
    // Milliseconds until the innermost handler's hold ends while events wait; -1: nothing to
    // time (no handler, nothing waiting, or the host was woken for it already).
    int HoldTimeout(Clock::time_point now, std::chrono::milliseconds limit) const;
    bool HoldExpired(Clock::time_point now, std::chrono::milliseconds limit) const;
    // The bytes read so far leave the buffer; true when that gave a full buffer room again.
    bool ReleaseRead();
    // Drops the unread bytes, their events and all partial matches; true when the buffer was
    // full.
    bool DropUnread();
};

}  // namespace port
