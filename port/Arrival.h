#pragma once
// Taking one arrival of received bytes: append it to the receive buffer, advance every armed
// trigger over it, and queue its events in stream order.

#include <cstdint>
#include <deque>
#include <span>

#include "ReceiveBuffer.h"
#include "TriggerTable.h"

namespace port {

struct PortEvent {
    enum class Kind { avail, data };
    Kind kind;
    std::uint64_t end;     // avail: stream position the event announces bytes up to
    std::uint16_t handle;  // data: the trigger's handle
};

// Queues, in order: for each occurrence completed by this arrival, an avail event ending just
// before the occurrence (only when bytes of this arrival come before it and are not yet
// announced) and the data event; then an avail event ending at the arrival's end.
// bytes must fit into the buffer's free space.
void TakeArrival(std::span<const std::uint8_t> bytes, ReceiveBuffer& buffer, TriggerTable& triggers,
                 std::deque<PortEvent>& events);

}  // namespace port
