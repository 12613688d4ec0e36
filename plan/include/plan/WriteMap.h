#pragma once
// A slave's map written back as the TOML ReadMap reads: the line as the map gave it, each unit
// with its tables as they stand (a run's writes included), each named field with the value its
// registers hold now, and the faults as given. Reading the text gives the same map again, but
// for the lines its units and faults start at.

#include <string>

#include "plan/Map.h"

namespace plan {

// The map's file. A field whose registers hold no value of its type that reads back to them (a
// float's NaN of another payload) is written as the plain range of its registers, with a
// comment that names it.
std::string WriteMap(const Map& map);

}  // namespace plan
