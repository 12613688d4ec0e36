#pragma once
// What a unit answers to a request, as a slave must: checked in the protocol's order (a
// function the unit does not serve is exception 01; then a quantity out of range, a byte count
// that does not match it, or a coil's value other than FF00 or 0000 is 03; then addresses
// outside the map are 02), carried out on the unit's tables, and the reply built.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plan/Map.h"

namespace serve {

struct Answer {
    bool exception = false;
    std::uint8_t code = 0;              // the exception's
    std::vector<std::uint8_t> reply;    // the whole frame, its CRC last
    std::string meaning;                // "read-holding 0-1", "write-coil 5 = on", ...
    std::vector<std::uint16_t> values;  // a read's values, a write's as written
};

// The answer of unit to frame, a whole request (unit, function, data, good CRC) addressed to it
// or to every unit; a write changes the unit's tables, also when the reply is not sent.
Answer Respond(plan::MapUnit& unit, std::span<const std::uint8_t> frame);

// "read-holding", or "function 07" for one without a name.
std::string FunctionText(std::uint8_t function);

// Exception code to frame, as a unit answers that does nothing of the request.
Answer Refusal(std::span<const std::uint8_t> frame, std::uint8_t code);

}  // namespace serve
