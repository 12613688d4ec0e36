#pragma once
// The table --list-ports prints: one row a COM number, then the ports that hold none.

#include <string>

#include "devices/ComPorts.h"

namespace porttable {

std::string PortTable(const devices::ComPorts& ports);

}  // namespace porttable
