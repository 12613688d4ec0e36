/*
 * Opens a device by the kind of its path, and picks the way to look for a lost one by the type of
 * the lost object, so a terminal and a network port each get their own strategy.
 */
#include "Reconnection.h"

#include <cstdio>

#include "NetworkConnector.h"
#include "NetworkReconnection.h"
#include "SerialDevice.h"
#include "TerminalReconnection.h"
#include "posix/NetworkPath.h"

namespace port {

// Only the latest problem is remembered, so one that returns after a different one is printed
// again.
void Reconnection::SayOnce(const std::string& problem) {
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        (void)std::fprintf(stderr, "Morvik: %s; still waiting\n", problem.c_str());
    }
}

std::shared_ptr<Device> OpenDevice(const OpenedAs& opened) {
    if (os::IsNetworkPath(opened.path)) {
        return NetworkConnector::Connect(opened.path, opened.path + " (" + opened.portName + ")",
                                         opened.line);
    }
    return std::make_shared<SerialDevice>(opened.path, opened.portName, opened.line);
}

std::unique_ptr<Reconnection> StartReconnection(const OpenedAs& opened, const Device& lost) {
    if (const auto* terminal = dynamic_cast<const SerialDevice*>(&lost)) {
        return std::make_unique<TerminalReconnection>(opened, terminal->DeviceNumber());
    }
    return std::make_unique<NetworkReconnection>(opened);
}

}  // namespace port
