// A loop-back plug on a pseudo-terminal: prints the device path on the first line of standard
// output, then sends back every byte it receives, followed by the --reply bytes if given.
// Ends cleanly on SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> ParseHex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (const char ch : text) {
        if (ch == ' ') {
            continue;
        }
        int digit = -1;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) {
        return std::nullopt;
    }
    return bytes;
}

int Fail(const char* what) {
    std::fprintf(stderr, "loopback: %s: %s\n", what, std::strerror(errno));
    return 1;
}

enum class Outcome { ready, stop, failed };

// Waits until fd is ready for `events` or a stop signal came.
Outcome WaitFor(int fd, short events, int signals) {
    for (;;) {
        pollfd ready[2] = {{signals, POLLIN, 0}, {fd, events, 0}};
        if (::poll(ready, 2, -1) < 0) {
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
    }
}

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
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string> parsed;
        if (arg == "--reply" && i + 1 < argc && (parsed = ParseHex(argv[i + 1]))) {
            reply = *parsed;
            ++i;
        } else {
            std::fprintf(stderr, "usage: loopback [--reply HEX]\n");
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        return Fail("sigprocmask");
    }
    ::signal(SIGPIPE, SIG_IGN);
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

    std::printf("%s\n", path);
    std::fflush(stdout);

    char block[4096];
    Outcome outcome = Outcome::ready;
    while (outcome == Outcome::ready &&
           (outcome = WaitFor(master, POLLIN, signals)) == Outcome::ready) {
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
