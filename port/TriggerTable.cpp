/*
 * Keeps two views of the armed triggers that must change together: slots_, indexed by handle minus
 * FirstHandle, and armed_, a sorted list of the occupied slots that spares Advance from visiting
 * empty ones.
 */
#include "TriggerTable.h"

#include <algorithm>

#include "port/ComErrors.h"

namespace port {

std::uint16_t TriggerTable::Arm(std::string_view data, bool ignoreCase) {
    if (data.size() > TriggerMatcher::MaxLength) {
        throw ETriggerTooLong();
    }
    if (armedCount_ >= MaxArmed) {
        throw ENoMoreTriggers();
    }
    for (std::size_t i = 0; i < HandleCount; ++i) {
        if (!slots_[i]) {
            slots_[i].emplace(data, ignoreCase);
            const auto end = armed_.begin() + armedCount_;
            // Inserts in order: with slots 0, 1 and 3 armed, slot 2 goes before the 3, which moves
            // up one. The MaxArmed check above guarantees room for that.
            const auto at = std::upper_bound(armed_.begin(), end, i);
            std::move_backward(at, end, end + 1);
            *at = static_cast<std::uint8_t>(i);
            ++armedCount_;
            return static_cast<std::uint16_t>(FirstHandle + i);
        }
    }
    throw ENoMoreTriggers();
}

void TriggerTable::Disarm(std::uint16_t handle) {
    if (handle < FirstHandle || handle >= FirstHandle + HandleCount) {
        return;
    }
    auto& slot = slots_[handle - FirstHandle];
    if (slot) {
        slot.reset();
        // Removing closes the gap without reordering the rest, so armed_ stays sorted for the next
        // Arm.
        const auto end = armed_.begin() + armedCount_;
        const auto kept =
            std::remove(armed_.begin(), end, static_cast<std::uint8_t>(handle - FirstHandle));
        armedCount_ = static_cast<int>(kept - armed_.begin());
    }
}

void TriggerTable::ResetMatches() {
    for (auto& slot : slots_) {
        if (slot) {
            slot->Reset();
        }
    }
}

}  // namespace port
