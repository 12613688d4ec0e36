#pragma once
// What the port tells its host beside the bytes: its device was lost, is back, or a problem
// the host should show (why a lost device is not reopened yet, a failure in the worker, a
// dispatch log that could not be written). The text is the whole sentence without the
// program's name: "/dev/ttyUSB0 (COM1) is gone; waiting for it to come back".

#include <functional>
#include <string>

namespace port {

struct PortStatus {
    enum class Kind { lost, back, problem };
    Kind kind;
    std::string text;
};

using StatusCallback = std::function<void(const PortStatus& status)>;

}  // namespace port
