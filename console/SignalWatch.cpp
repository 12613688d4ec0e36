#include "SignalWatch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"
#include "posix/SavedLines.h"

namespace console {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

// The signal the run ends on (0 while it ends of itself, -1 before its ending).
std::atomic<int> gEndingOn{-1};

// Only async-signal-safe calls.
void WhileEnding(int number) {
    int expected = 0;
    if (gEndingOn.compare_exchange_strong(expected, number)) {
        return;  // the first, of a run that ends of itself: the ending goes on
    }
    os::RestoreLinesAndRaise(number);
}

sigset_t SetOf(const auto& numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers) {
        sigaddset(&set, number);
    }
    return set;
}

}  // namespace

SignalWatch::SignalWatch() {
    const sigset_t watched = SetOf(kWatched);
    sigset_t previous;
    if (const int error = pthread_sigmask(SIG_BLOCK, &watched, &previous); error != 0) {
        throw std::runtime_error("Cannot block the signals that end a run: " +
                                 os::ErrorText(error));
    }
    fd_.Reset(::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_.Valid()) {
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::runtime_error("Cannot watch for the signals that end a run: " +
                                 os::ErrorText(error));
    }
}

int SignalWatch::Take() const {
    signalfd_siginfo info{};
    // The descriptor is non-blocking: with nothing pending, read() returns -1 at once, which
    // becomes 0 below.
    const ssize_t n = os::RetryInterrupted([&] { return ::read(fd_.Get(), &info, sizeof info); });
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

void SignalWatch::Ending(int signal) const {
    int expected = -1;
    if (!gEndingOn.compare_exchange_strong(expected, signal)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = WhileEnding;
    action.sa_mask = SetOf(kEndingNow);  // one at a time: the second sees the first's mark
    action.sa_flags = SA_RESTART;
    sigset_t taken;
    sigemptyset(&taken);
    for (const int number : kEndingNow) {
        struct sigaction found {};
        ::sigaction(number, nullptr, &found);
        if (found.sa_handler != SIG_IGN) {
            ::sigaction(number, &action, nullptr);
            sigaddset(&taken, number);
        }
    }
    // One already pending is taken here, as soon as it is unblocked.
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

int SignalWatch::EndingOn() {
    return std::max(gEndingOn.load(), 0);
}

bool SignalWatch::GivesExitStatus(int signal) {
    return std::find(kEndingNow.begin(), kEndingNow.end(), signal) != kEndingNow.end();
}

void SignalWatch::EndBy(int signal) {
    (void)std::fflush(nullptr);
    os::SetDefaultAction(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal);
    std::_Exit(128 + signal);  // not reached for a signal whose default action ends a program
}

}  // namespace console
