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
        for (std::size_t i = 0; i < HandleCount && armedCount_ > 0; ++i) {
            if (slots_[i] && slots_[i]->Advance(byte)) {
                found(static_cast<std::uint16_t>(FirstHandle + i), slots_[i]->Length());
            }
        }
    }

  private:
    std::array<std::optional<TriggerMatcher>, HandleCount> slots_{};
    int armedCount_ = 0;
};

}  // namespace port
