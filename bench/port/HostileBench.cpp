// Network ports against servers that misbehave (the scripted server of the tests): how long
// until the port has dealt with each, and the largest resident size of a process that opens
// it, against the same for a server that behaves, in the same run. Each opening runs in a
// child process of its own, so that its peak is its own; the figures are the largest of the
// runs.
//
// Usage: hostile_bench [runs per server, default 5]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "port/ApdComPort.h"
#include "support/HostileServer.h"

namespace {

using Behaviour = testsupport::HostileServer::Behaviour;
using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    Behaviour behaviour;
    bool opens;  // the opening succeeds; else it fails
    bool lost;   // then the connection counts as lost
};

// What the child does: 0 when the port did what it should.
int Open(const std::string& url, const Case& c) {
    port::TApdComPort port;
    std::atomic<bool> lost{false};
    port.SetStatus([&](const port::PortStatus& status) {
        lost = lost || status.kind == port::PortStatus::Kind::lost;
    });
    port.SetComNumber(1);
    port.SetBaud(115200);
    port.SetDevicePath(url);
    try {
        port.SetOpen(true);
    } catch (const port::EOpenComm&) {
        return c.opens ? 1 : 0;
    }
    if (!c.opens) {
        return 1;
    }
    const auto until = Clock::now() + std::chrono::seconds(c.lost ? 20 : 1);
    while (Clock::now() < until && !(c.lost && lost)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lost == c.lost ? 0 : 2;
}

struct Measured {
    double seconds = 0;
    long peakKiB = 0;
    int failures = 0;
};

Measured Run(const Case& c, int runs) {
    testsupport::HostileServer server(c.behaviour);
    Measured measured;
    for (int i = 0; i < runs; ++i) {
        std::fflush(nullptr);
        const auto start = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(Open(server.Url(), c));
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        measured.seconds = std::max(measured.seconds, seconds);
        measured.peakKiB = std::max(measured.peakKiB, usage.ru_maxrss);
        measured.failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Case cases[] = {
        {"a server that answers (reference)", Behaviour::polite, true, false},
        {"floods instead of answering", Behaviour::floodBeforeAnswering, false, false},
        {"asks for options, never reads", Behaviour::optionsNeverReading, true, true},
        {"never closes a subnegotiation", Behaviour::unclosedSubnegotiation, true, true},
        {"IAC before a byte that is no command", Behaviour::iacBeforeNoCommand, true, false},
    };
    std::printf(
        "rfc2217://127.0.0.1, %d runs each; until: the opening failed, the connection\n"
        "counted as lost, or 1 s open\n",
        runs);
    std::printf("%-40s %9s %10s %9s %9s\n", "server", "until s", "peak KiB", "ratio", "failed");
    long reference = 0;
    int failed = 0;
    for (const Case& c : cases) {
        const Measured m = Run(c, runs);
        reference = reference == 0 ? m.peakKiB : reference;
        std::printf("%-40s %9.2f %10ld %9.3f %9d\n", c.name, m.seconds, m.peakKiB,
                    static_cast<double>(m.peakKiB) / static_cast<double>(reference), m.failures);
        failed += m.failures;
    }
    return failed == 0 ? 0 : 1;
}
