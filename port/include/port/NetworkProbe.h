#pragma once
// A look at a network port without opening the component: connects and negotiates as an
// opening does (RFC 2217: every setting answered), then lets go at once. The server opens its
// terminal for it and raises DTR, which resets some boards.

#include <cstdint>
#include <string>

#include "ApdComPort.h"

namespace port {

// Empty when the port would open with these settings; otherwise why not, naming host, port
// and reason. Takes at most as long as an opening may (3 s).
std::string ProbeNetworkPort(const std::string& path, std::int32_t baud, TParity parity,
                             std::uint16_t dataBits, std::uint16_t stopBits);

}  // namespace port
