// Signals without SA_RESTART land in every blocking call of the host thread and the worker: the
// waits, the reads and the writes must repeat what was interrupted, neither failing nor losing
// nor doubling a byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "FaultFixture.h"
#include "PortHost.h"
#include "support/Pty.h"
#include "support/SignalStorm.h"

namespace {

using namespace faulttest;
using porttest::PortHost;
using testsupport::Pty;
using testsupport::SignalStorm;

TEST(SignalStorm, InterruptedOpeningsWaitsReadsAndWritesLoseAndRepeatNothing) {
    Pty pty;
    SignalStorm storm;
    const pid_t host = SignalStorm::CurrentThread();
    storm.Aim(host, 1000us);
    PortHost port(pty.path(), false);
    for (int i = 0; i < 50; ++i) {
        port.port.SetOpen(true);
        port.port.SetOpen(false);
    }
    const pid_t worker = OpenNotingWorker(port.port);
    ASSERT_GT(worker, 0);
    storm.Aim(worker, 1000us);

    // The device side, out of the storm: sends in pieces with pauses, so the worker waits
    // between them, then reads slowly, so the port's writes wait for room.
    const std::string sent = Numbered(100, 2000);
    const std::string written = Numbered(200, 1000);
    std::string received;
    std::thread device([&] {
        for (std::size_t at = 0; at < sent.size(); at += 2000) {
            pty.Write(std::string_view(sent).substr(at, 2000));
            std::this_thread::sleep_for(5ms);
        }
        char piece[256];
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (received.size() < written.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t count = ::read(pty.master(), piece, sizeof piece);
            if (count > 0) {
                received.append(piece, static_cast<std::size_t>(count));
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool all = port.PumpUntil([&] { return port.AllRead().size() >= sent.size(); }, 60s);
    std::string failure;
    for (std::size_t at = 0; at < written.size() && failure.empty(); at += 1000) {
        // As a caller does: a block goes when the room takes it.
        const bool room = Eventually([&] { return port.port.TransmitRoom() >= 1000; }, 30s);
        try {
            if (!room) {
                throw std::runtime_error("the room never came back");
            }
            port.port.TransmitString(std::string_view(written).substr(at, 1000));
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    device.join();
    storm.Calm();

    const long hostSignals = SignalStorm::Taken(host);
    const long workerSignals = SignalStorm::Taken(worker);
    std::printf("signals taken: host thread %ld, worker %ld\n", hostSignals, workerSignals);
    EXPECT_GT(hostSignals, 100);
    EXPECT_GT(workerSignals, 100);
    EXPECT_TRUE(all);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(port.AllRead() == sent) << "received bytes lost or doubled";
    EXPECT_TRUE(received == written) << "transmitted bytes lost or doubled: " << received.size();
}

}  // namespace
