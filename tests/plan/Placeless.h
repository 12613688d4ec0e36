#pragma once
// A map as its file gives it, less where in the file each unit and fault stood: what a map
// written again and read back must equal.

#include "plan/Map.h"

namespace plantest {

inline plan::Map Placeless(plan::Map map) {
    for (plan::MapUnit& unit : map.units) {
        unit.line = 0;
    }
    for (plan::MapFault& fault : map.faults) {
        fault.line = 0;
    }
    return map;
}

}  // namespace plantest
