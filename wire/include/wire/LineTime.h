#pragma once
// How long characters take on a line.

#include <chrono>
#include <cstddef>

#include "line/Settings.h"

namespace wire {

// count characters at settings: a start bit, the data bits, a parity bit when there is parity,
// and the stop bits each.
std::chrono::microseconds TimeOnLine(const line::Settings& settings, std::size_t count);

}  // namespace wire
