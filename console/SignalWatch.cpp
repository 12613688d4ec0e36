/*
 * Blocks SIGINT and SIGTERM, then opens a signalfd for the same set, so that a signal waits there
 * until Take() reads it as data.
 */
#include "SignalWatch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"

namespace console {

SignalWatch::SignalWatch() {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigset_t previous;
    if (const int error = pthread_sigmask(SIG_BLOCK, &watched, &previous); error != 0) {
        throw std::runtime_error("Cannot block SIGINT and SIGTERM: " + os::ErrorText(error));
    }
    fd_.Reset(::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_.Valid()) {
        const int error = errno;
        // Puts the thread's earlier mask back, so that a failed construction does not leave both
        // signals blocked with nothing reading them.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::runtime_error("Cannot watch for SIGINT and SIGTERM: " + os::ErrorText(error));
    }
}

int SignalWatch::Take() const {
    signalfd_siginfo info{};
    // The descriptor is non-blocking: with nothing pending, read() returns -1 at once, which
    // becomes 0 below.
    const ssize_t n = os::RetryInterrupted([&] { return ::read(fd_.Get(), &info, sizeof info); });
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace console
