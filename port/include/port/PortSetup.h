#pragma once
// One opening for every host: the window fills the value from its dialog, the console from its
// options, and both open the component through the same function, so that the settings go in
// the same order and the failures read the same.

#include <cstdint>
#include <memory>
#include <string>

#include "line/Settings.h"
#include "port/ApdComPort.h"
#include "port/PortOpening.h"

namespace port {

struct PortSetup {
    std::uint16_t comNumber = 1;  // the name in the component's texts: "COM1"
    std::string path;             // what it opens: a terminal or a network port
    line::Settings line;          // the rate, parity, data and stop bits, and the control
};

// What a host says when an opening fails with EOpenComm.
inline constexpr const char* InUseOrMissing =
    "ERROR: This com port is already in use or does not exist";

// Host thread: closes port if it is open, sets its COM number, rate, parity, data bits, stop
// bits, control and path from setup, in that order, and starts its opening (see
// TApdComPort::StartOpening, whose errors it throws; the settings stay set then).
std::unique_ptr<PortOpening> StartOpening(TApdComPort& port, const PortSetup& setup);

}  // namespace port
