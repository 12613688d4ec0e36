#pragma once
// Each fault's name and the range of its value, for --fault and a map's [[fault]].

#include <cstdint>
#include <span>
#include <string_view>

#include "plan/Map.h"

namespace plan {

struct FaultKindInfo {
    std::string_view name;
    FaultKind kind;
    std::int64_t low;  // the value's range; 0 and 0: it takes none
    std::int64_t high;

    bool TakesValue() const { return high > 0; }
};

std::span<const FaultKindInfo> FaultKinds();

}  // namespace plan
