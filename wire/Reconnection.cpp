/*
 * Chooses the kind of device to open from its path, and keeps a problem text so that the host
 * hears it once.
 */
#include "Reconnection.h"

#include "NetworkOpening.h"
#include "SerialDevice.h"
#include "posix/NetworkPath.h"

namespace wire {

void Reconnection::SayOnce(const std::string& problem) {
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        untold_ = true;
    }
}

std::optional<std::string> Reconnection::TakeProblem() {
    if (!untold_) {
        return std::nullopt;
    }
    // lastProblem_ is kept, so the same text met at the next look is not told again.
    untold_ = false;
    return lastProblem_;
}

std::shared_ptr<Device> OpenDevice(const OpenedAs& opened) {
    if (os::IsNetworkPath(opened.path)) {
        return NetworkOpening::Wait(opened);
    }
    return std::make_shared<SerialDevice>(opened.path, opened.portName, opened.line,
                                          LineCalls::System(), opened.markErrors);
}

}  // namespace wire
