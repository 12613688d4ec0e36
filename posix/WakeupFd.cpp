#include "posix/WakeupFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace os {

WakeupFd::WakeupFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!fd_.Valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void WakeupFd::Signal() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is already huge, which wakes the reader just as well.
    [[maybe_unused]] const auto written = ::write(fd_.Get(), &one, sizeof one);
}

void WakeupFd::TakeSignals() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd_.Get(), &count, sizeof count);
}

}  // namespace os
