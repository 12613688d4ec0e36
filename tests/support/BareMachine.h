#pragma once
// A machine with no serial device at all (an empty folder for its root) and a number file of
// its own, so that the port dialog maps COM numbers by the program's one rule ($MORVIK_COMn where
// a test or a benchmark sets it) and reaches no real device and no real settings.

#include <memory>

#include "TempFolder.h"
#include "devices/ComPorts.h"

namespace testsupport {

struct BareMachine {
    BareMachine() {
        devices::ComPorts::Options options;
        options.root = root.Path();
        options.numberFile = config.Path() + "/com-numbers";
        ports = std::make_unique<devices::ComPorts>(options);
    }
    TempFolder root{"morvik-machine"};
    TempFolder config{"morvik-config"};
    std::unique_ptr<devices::ComPorts> ports;
};

}  // namespace testsupport
