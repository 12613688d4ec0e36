/*
 * Plays the device at the far end of a serial line with a pseudo-terminal. The constructor makes
 * the master and also opens the device side, whose path a port can then open. Send and Receive
 * work on the non-blocking master and wait with poll, so a stalled port ends in a time limit
 * instead of a hang.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace porttest {

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "cannot create a pseudo-terminal: " << std::strerror(errno);
        throw std::runtime_error("no pseudo-terminal");
    }
    path_ = name;
    held_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held_ < 0) {
        ADD_FAILURE() << "cannot open the device side: " << std::strerror(errno);
        throw std::runtime_error("no pseudo-terminal");
    }
}

PtyPair::~PtyPair() {
    CloseMaster();
    ::close(held_);
}

// Setting -1 makes a second call harmless, so a test may pull the plug before the destructor does
// the same.
void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

// A write may take only part of the bytes; the rest goes out in later rounds, after waiting for
// room.
void PtyPair::Send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "writing the master: " << std::strerror(errno);
            return;
        }
        pollfd ready{master_, POLLOUT, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, 10000);
        } while (polled < 0 && errno == EINTR);
        if (polled <= 0) {
            ADD_FAILURE() << "the master stayed full for 10 s";
            return;
        }
    }
}

// Returns fewer than count bytes on a timeout, an error or the end of input, without failing the
// test. It can also return more, since a read takes up to 4096 bytes whatever is still needed.
std::string PtyPair::Receive(std::size_t count, std::chrono::milliseconds timeout) const {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count) {
        // Worked out anew in each round, so interrupted calls and small reads do not stretch the
        // total time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{master_, POLLIN, 0};
        if (left.count() <= 0) {
            break;
        }
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char block[4096];
        const ssize_t got = ::read(master_, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        received.append(block, static_cast<std::size_t>(got));
    }
    return received;
}

}  // namespace porttest
