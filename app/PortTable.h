#pragma once
// The table --list-ports prints: one row a COM number, then the ports that hold none.

#include <functional>
#include <string>

#include "devices/ComPorts.h"

namespace porttable {

// Why a network port does not answer, or nothing when it does.
using Probe = std::function<std::string(const std::string& path)>;

// With probe, each network port is asked; without, none is connected to.
std::string PortTable(const devices::ComPorts& ports, const Probe& probe = {});

}  // namespace porttable
