// Network ports against servers that misbehave on purpose (a scripted one, since no real server
// is made to): what the opening or the open port makes of each, what data still flows, and how
// much memory the port takes meanwhile, in a child process of its own so that its peak is its
// own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "PortHost.h"
#include "port/ComErrors.h"
#include "support/HostileServer.h"

namespace {

using namespace std::chrono_literals;
using Behaviour = testsupport::HostileServer::Behaviour;
using porttest::PortHost;
using Clock = std::chrono::steady_clock;

// Far above what the port needs, far below what a port that keeps everything reaches.
constexpr long kMemoryBoundKiB = 256 * 1024;

struct ChildRun {
    int status = -1;     // the body's exit code; -1 when it did not exit normally
    long peakKiB = -1;   // the child's largest resident size
    double seconds = 0;  // how long it ran
};

// Runs body in a child process; what a failed assertion there prints shows in the output. The
// server runs in the child too, so that this process forks with one thread (which
// ThreadSanitizer needs of a child that starts threads).
ChildRun InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 3;
        try {
            code = body();
        } catch (const std::exception& error) {
            std::printf("in the child: %s\n", error.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKiB = usage.ru_maxrss;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

TEST(HostileServer, AFloodInsteadOfAnswersFailsTheOpeningNamingTheServer) {
    const ChildRun run = InChild([&] {
        testsupport::HostileServer server(Behaviour::floodBeforeAnswering);
        PortHost host(server.Url(), false);
        try {
            host.port.SetOpen(true);
        } catch (const port::EOpenComm& error) {
            const std::string expected = server.Url() + " (COM1): the server at 127.0.0.1 port " +
                                         std::to_string(server.Port()) +
                                         " sent data before answering";
            return std::string(error.what()) == expected ? 0 : (std::puts(error.what()), 2);
        }
        return 1;
    });
    std::printf("flood before answering: %.2f s, peak %ld KiB\n", run.seconds, run.peakKiB);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.peakKiB, kMemoryBoundKiB);
    EXPECT_LT(run.seconds, 30);  // not the opening's bound: only that it ends
}

// The port opens; then the server breaks the connection, which counts as lost with the
// server's fault told first. data: what the port received before it.
void ExpectLostWithProblem(Behaviour behaviour, const std::string& problem,
                           const std::string& data) {
    const ChildRun run = InChild([&] {
        testsupport::HostileServer server(behaviour);
        PortHost host(server.Url(), false);
        host.port.SetOpen(true);
        const std::string name = server.Url() + " (COM1)";
        if (!host.said.WaitFor(name + " is gone; waiting for it to come back", 1, 20s)) {
            std::printf("never lost; told: %s\n", host.said.Text().c_str());
            return 1;
        }
        host.PumpUntil([&] { return host.AllRead().size() >= data.size(); }, 5s);
        const auto told = host.said.Told();
        const bool inOrder =
            told.size() >= 2 && told[0].kind == port::PortStatus::Kind::problem &&
            told[0].text == name + ": the server " + problem + "; the connection counts as lost" &&
            told[1].kind == port::PortStatus::Kind::lost;
        if (!inOrder || host.AllRead() != data) {
            std::printf("told: %s\nread: %s\n", host.said.Text().c_str(), host.AllRead().c_str());
            return 2;
        }
        return 0;
    });
    std::printf("%s: %.2f s, peak %ld KiB\n", problem.c_str(), run.seconds, run.peakKiB);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.peakKiB, kMemoryBoundKiB);
}

TEST(HostileServer, OptionRequestsThatItNeverReadsTheAnswersOfLoseTheConnection) {
    ExpectLostWithProblem(Behaviour::optionsNeverReading,
                          "asks more than it reads: 64 KiB of answers wait for it", "");
}

TEST(HostileServer, ASubnegotiationNeverClosedLosesTheConnectionAfterTheDataBeforeIt) {
    ExpectLostWithProblem(Behaviour::unclosedSubnegotiation,
                          "sent a subnegotiation longer than 4096 bytes", "data");
}

TEST(HostileServer, IacBeforeAByteThatIsNoCommandKeepsThatByteAsData) {
    testsupport::HostileServer server(Behaviour::iacBeforeNoCommand);
    PortHost host(server.Url(), false);
    host.port.SetOpen(true);
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= 5; }));
    host.PumpUntil([] { return false; }, 200ms);  // nothing more comes
    EXPECT_EQ(host.AllRead(),
              "ABC\xFF"
              "D");
}

}  // namespace
