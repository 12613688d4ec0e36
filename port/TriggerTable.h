#pragma once
// The armed data triggers by handle. Handles are 2..41, the lowest free one first; at most
// MaxArmed are armed at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "TriggerMatcher.h"

namespace port {

class TriggerTable {
  public:
    static constexpr std::uint16_t FirstHandle = 2;
    static constexpr std::size_t HandleCount = 40;
    static constexpr int MaxArmed = 20;

    // Throws ETriggerTooLong or ENoMoreTriggers.
    std::uint16_t Arm(std::string_view data, bool ignoreCase);
    // A handle that is not armed is ignored.
    void Disarm(std::uint16_t handle);
    void ResetMatches();

    // Calls found(handle, length) for every trigger the byte completes, in handle order.
    template <typename Found>
    void Advance(std::uint8_t byte, Found&& found) {
        for (int n = 0; n < armedCount_; ++n) {
            const std::uint8_t slot = armed_[n];
            if (slots_[slot]->Advance(byte)) {
                found(static_cast<std::uint16_t>(FirstHandle + slot), slots_[slot]->Length());
            }
        }
    }

  private:
    std::array<std::optional<TriggerMatcher>, HandleCount> slots_{};
    std::array<std::uint8_t, MaxArmed> armed_{};  // the armed slots, in handle order
    int armedCount_ = 0;
};

}  // namespace port
