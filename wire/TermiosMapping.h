#pragma once
// Line settings and their mapping onto a termios value, with no device involved.

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line/Control.h"
#include "line/Settings.h"
#include "wire/LineTime.h"

namespace wire {

using LineSettings = line::Settings;

// Puts the terminal into raw mode (every byte value passes unchanged both ways, no signals, no
// parity marking or stripping), sets the line settings and the flow control (RTS/CTS, or
// XON/XOFF with DC1 and DC3, or none). A rate without a termios constant is left for
// SetRateOfTerminal. Returns why the settings cannot be applied, or nothing on success; on
// failure the termios value is unchanged.
std::optional<std::string> MapLineSettings(termios& terminal, const LineSettings& settings);
// On a value MapLineSettings made: the driver marks every byte received with a framing or parity
// error, and a break, in the input (INPCK and PARMRK; IGNPAR, ISTRIP, IGNBRK and BRKINT off, so
// that none is dropped, stripped or raised as a signal). ErrorMarks.h reads them back.
void MarkErrors(termios& terminal);
// The rate has a termios constant (B9600 ...), so cfsetspeed sets it.
bool HasRateConstant(std::int32_t baud);

// The modem lines to raise and to lower right after the opening (TIOCMBIS, TIOCMBIC).
// asked: the lines the settings name; unless it is 0, a driver that cannot set them is an
// error. Without any asked, both are raised as the opening does anyway.
struct ModemLines {
    int raise = 0;
    int lower = 0;
    int asked = 0;
};
ModemLines ModemLinesOf(const line::Control& control);

}  // namespace wire
