#include "Output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "posix/ErrorText.h"

namespace console {
namespace {

constexpr std::size_t kFlushAt = std::size_t{64} * 1024;

// The same pipe, FIFO or terminal as descriptor, opened anew without blocking; invalid where
// that is not possible (a regular file would lose its shared offset, a socket cannot be
// opened by name), where the descriptor blocks as given.
os::UniqueFd NonBlockingCopy(int descriptor, bool& socket) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return {};
    }
    socket = S_ISSOCK(status.st_mode);
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        return {};
    }
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return os::UniqueFd(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

Output::Output(int descriptor, int interrupt, bool (*ended)())
    : descriptor_(descriptor),
      interrupt_(interrupt),
      ended_(ended),
      ours_(NonBlockingCopy(descriptor, socket_)),
      terminal_(::isatty(descriptor) == 1) {
    if (ours_.Valid()) {
        descriptor_ = ours_.Get();
    }
}

void Output::Write(std::string_view text) {
    if (closed_) {
        return;
    }
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) {
        Flush();
    }
}

void Output::Flush() {
    std::size_t done = 0;
    while (!closed_ && done < buffer_.size()) {
        const char* from = buffer_.data() + done;
        const std::size_t size = buffer_.size() - done;
        const ssize_t n = socket_ ? ::send(descriptor_, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(descriptor_, from, size);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitForRoom()) {
                break;  // the rest is dropped: the run ends
            }
        } else if (errno == EPIPE) {
            closed_ = readerGone_ = true;
        } else if (errno != EINTR) {
            closed_ = true;
            failure_ = os::ErrorText(errno);
        }
    }
    buffer_.clear();
}

bool Output::WaitForRoom() {
    while (waits_) {
        pollfd ready[2] = {{descriptor_, POLLOUT, 0}, {interrupt_, POLLIN, 0}};
        // A handler that marks the end between the look and the wait must cut the wait short:
        // every signal is held back from the look until ppoll() waits.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        if (ended_ != nullptr && ended_()) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            waits_ = false;
            break;
        }
        const int polled = ::ppoll(ready, 2, nullptr, &previous);
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (polled < 0 && error != EINTR) {
            break;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            waits_ = false;  // the signal is left for the run to take
            break;
        }
        if (ready[0].revents != 0) {
            return true;  // room, or an end the next write reports
        }
    }
    return false;
}

}  // namespace console
