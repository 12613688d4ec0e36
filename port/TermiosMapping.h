#pragma once
// Line settings and their mapping onto a termios value, with no device involved.

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line/Settings.h"
#include "port/ApdComPort.h"

namespace port {

using LineSettings = line::Settings;

// Puts the terminal into raw mode (every byte value passes unchanged both ways, no signals, no
// flow control, no parity marking or stripping) and sets the line settings. Returns why the
// settings cannot be applied, or nothing on success; on failure the termios value is unchanged.
std::optional<std::string> MapLineSettings(termios& terminal, const LineSettings& settings);

// How long count characters take on the wire: a start bit, the data bits, a parity bit when
// there is parity, and the stop bits each.
std::chrono::microseconds TimeOnLine(const LineSettings& settings, std::size_t count);

}  // namespace port
