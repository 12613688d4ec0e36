/*
 * Appends an arrival to the buffer, then runs its bytes through the triggers, queueing avail and
 * data events in stream order.
 */
#include "Arrival.h"

namespace port {

void TakeArrival(std::span<const std::uint8_t> bytes, ReceiveBuffer& buffer, TriggerTable& triggers,
                 std::deque<PortEvent>& events) {
    const std::uint64_t start = buffer.End();
    buffer.Append(bytes.data(), bytes.size());
    std::uint64_t announced = start;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint64_t position = start + i;
        triggers.Advance(bytes[i], [&](std::uint16_t handle, std::size_t length) {
            // Stream position of the match's first byte: position 104 and length 3 give 102. A
            // match begun in an earlier arrival lies before start and gets no avail.
            const std::uint64_t occurrence = position + 1 - length;
            if (occurrence > announced) {
                events.push_back({PortEvent::Kind::avail, occurrence, 0});
                announced = occurrence;
            }
            events.push_back({PortEvent::Kind::data, 0, handle});
        });
    }
    events.push_back({PortEvent::Kind::avail, buffer.End(), 0});
}

}  // namespace port
