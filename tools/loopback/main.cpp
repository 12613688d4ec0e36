// A loop-back plug on a pseudo-terminal: prints the device path on the first line of standard
// output, then sends back every byte it receives, followed by the --reply bytes if given.
// With --stream RATE it also sends a steady stream of '.' (2E) at RATE bytes a second, never in
// the middle of an echo, as background traffic. Ends cleanly on SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <libgen.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "hex/Hex.h"

namespace {

int Fail(const char* what) {
    const int error = errno;
    (void)std::fprintf(stderr, "loopback: %s: %s\n", what,
                       std::generic_category().message(error).c_str());
    return 1;
}

// A program that held the device exclusively and was killed leaves the mark behind while we
// hold the device side open, and every later opening would be refused: whenever somebody
// closes the device, the mark goes.
struct ClosingWatch {
    int watch = -1;
    int device = -1;
    void Clear() const {
        alignas(inotify_event) char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
        (void)::ioctl(device, TIOCNXCL);
    }
};

enum class Outcome { ready, stop, tick, failed };

// Waits until fd is ready for `events`, a stop signal came or the timer (if any, else -1) ticked.
Outcome WaitFor(int fd, short events, int signals, int timer = -1,
                const ClosingWatch* closing = nullptr) {
    for (;;) {
        pollfd ready[4] = {{signals, POLLIN, 0},
                           {fd, events, 0},
                           {timer, POLLIN, 0},
                           {closing != nullptr ? closing->watch : -1, POLLIN, 0}};
        if (::poll(ready, 4, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Outcome::failed;
        }
        if (ready[0].revents != 0) {
            return Outcome::stop;
        }
        if (ready[1].revents != 0) {
            return Outcome::ready;
        }
        if (ready[3].revents != 0) {
            closing->Clear();
            continue;
        }
        if (ready[2].revents != 0) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const auto got = ::read(timer, &expirations, sizeof expirations);
            return Outcome::tick;
        }
    }
}

// The stream's bytes that are due: rate times the time since the start, less those sent.
class Pacer {
  public:
    explicit Pacer(double rate) : rate_(rate) {}
    std::size_t Due() {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        const auto total = static_cast<std::uint64_t>(elapsed.count() * rate_);
        // Behind by more than a second (the other side stopped reading): the rest is skipped.
        const auto due = std::min<std::uint64_t>(total - sent_, static_cast<std::uint64_t>(rate_));
        sent_ = total;
        return static_cast<std::size_t>(due);
    }

  private:
    double rate_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::uint64_t sent_ = 0;
};

Outcome WriteAll(int fd, std::string_view bytes, int signals) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            const Outcome waited = WaitFor(fd, POLLOUT, signals);
            if (waited != Outcome::ready) {
                return waited;
            }
        } else if (!(written < 0 && errno == EINTR)) {
            return Outcome::failed;
        }
    }
    return Outcome::ready;
}

}  // namespace

int main(int argc, char** argv) {
    std::string reply;
    double streamRate = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string> parsed;
        char* end = nullptr;
        if (arg == "--reply" && i + 1 < argc && (parsed = hex::ParseHex(argv[i + 1]))) {
            reply = *parsed;
            ++i;
        } else if (arg == "--stream" && i + 1 < argc &&
                   (streamRate = std::strtod(argv[i + 1], &end)) >= 1 && streamRate <= 1e7 &&
                   *end == '\0') {
            ++i;
        } else {
            (void)std::fprintf(stderr, "usage: %s [--reply HEX] [--stream BYTES_PER_SECOND]\n",
                               ::basename(argv[0]));
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // One thread: the process mask is this thread's.
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {  // NOLINT(concurrency-mt-unsafe)
        return Fail("sigprocmask");
    }
    (void)::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        return Fail("signalfd");
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return Fail("cannot create a pseudo-terminal");
    }
    char path[128];
    if (::ptsname_r(master, path, sizeof path) != 0) {
        return Fail("ptsname");
    }
    // Holding the device side open keeps the plug from seeing a hang-up each time the program
    // under test closes it; it is never read here. Raw, so nothing is changed before that
    // program sets its own mode.
    const int device = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (device < 0 || ::tcgetattr(device, &raw) != 0) {
        return Fail("cannot open the device side");
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const ClosingWatch closing{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), device};
    if (closing.watch < 0 ||
        ::inotify_add_watch(closing.watch, path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        return Fail("inotify");
    }

    std::printf("%s\n", path);
    if (std::fflush(stdout) != 0) {
        return Fail("standard output");
    }

    // The stream goes out in pieces every 10 ms.
    int timer = -1;
    if (streamRate > 0) {
        timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec every{};
        every.it_interval.tv_nsec = 10'000'000;
        every.it_value = every.it_interval;
        if (timer < 0 || ::timerfd_settime(timer, 0, &every, nullptr) != 0) {
            return Fail("timerfd");
        }
    }
    Pacer pacer(streamRate);
    std::string stream;

    char block[4096];
    Outcome outcome = Outcome::ready;
    while (outcome == Outcome::ready || outcome == Outcome::tick) {
        outcome = WaitFor(master, POLLIN, signals, timer, &closing);
        if (outcome == Outcome::tick) {
            stream.assign(pacer.Due(), '.');
            outcome = WriteAll(master, stream, signals);
            continue;
        }
        if (outcome != Outcome::ready) {
            break;
        }
        const ssize_t count = ::read(master, block, sizeof block);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (count <= 0) {
            return Fail("read");
        }
        outcome =
            WriteAll(master, std::string_view(block, static_cast<std::size_t>(count)), signals);
        if (outcome == Outcome::ready && !reply.empty()) {
            outcome = WriteAll(master, reply, signals);
        }
    }
    if (outcome == Outcome::failed) {
        return Fail("write");
    }
    ::close(device);
    ::close(master);
    return 0;
}
