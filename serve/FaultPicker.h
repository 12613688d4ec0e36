#pragma once
// Which fault, if any, a request meets: the command line's for every request, else the map's
// in their order, the first whose unit, function and addresses meet the request and whose turn
// it is (every Nth request it meets, or by its chance from its seed).

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "plan/Map.h"

namespace serve {

class FaultPicker {
  public:
    FaultPicker(const std::vector<plan::MapFault>& faults, std::optional<plan::Fault> everyRequest);

    // The fault for the request frame (to a unit of the map); null: none.
    const plan::Fault* For(std::span<const std::uint8_t> frame);

  private:
    struct Kept {
        plan::MapFault fault;
        std::int64_t met = 0;
        std::mt19937_64 random;
    };

    static bool Meets(const plan::MapFault& fault, std::span<const std::uint8_t> frame);

    std::vector<Kept> faults_;
    std::optional<plan::Fault> everyRequest_;
};

}  // namespace serve
