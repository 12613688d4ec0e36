// The device vanishes under an open port: while idle and in the middle of a write.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "FaultFixture.h"
#include "PortHost.h"
#include "PtyPair.h"
#include "support/StderrCapture.h"

namespace {

using namespace faulttest;
using porttest::PortHost;
using porttest::PtyPair;
using testsupport::StderrCapture;
using testsupport::ThreadCpuSeconds;

std::string GoneText(const std::string& path) {
    return "Serial device " + path + " (COM1) is gone";
}

std::string GoneLine(const std::string& path) {
    return "Morvik: " + path + " (COM1) is gone; waiting for it to come back\n";
}

void ExpectClosingReturns(PortHost& host) {
    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    EXPECT_FALSE(host.port.Open());
}

TEST(Vanishing, WhileIdleDeliversWhatCameBeforeAndSleepsUntilClosed) {
    StderrCapture said;
    PtyPair pty;
    const std::string path = pty.Path();
    PortHost host(path, false);
    const pid_t worker = OpenNotingWorker(host.port);
    ASSERT_GT(worker, 0);

    // Read by the worker but not yet delivered when the plug is pulled.
    pty.Send("last words");
    ASSERT_TRUE(host.WaitForWakeup(10s));
    pty.CloseMaster();
    ASSERT_TRUE(said.WaitFor(GoneLine(path)));
    host.port.Dispatch();
    EXPECT_EQ(host.AllRead(), "last words");

    const double cpuBefore = ThreadCpuSeconds(worker);
    EXPECT_FALSE(host.PumpUntil([] { return false; }, 3s));
    const double cpu = ThreadCpuSeconds(worker) - cpuBefore;
    std::printf("worker CPU while gone: %.3f ms in 3 s\n", cpu * 1000);
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, 0.05) << "the worker spins";

    for (const auto& send : {+[](port::TApdComPort& p) { p.TransmitString("anyone?"); },
                             +[](port::TApdComPort& p) { p.TransmitChar('x'); }}) {
        try {
            send(host.port);
            ADD_FAILURE() << "wrote to a vanished device";
        } catch (const port::EDeviceGone& error) {
            EXPECT_EQ(error.what(), GoneText(path));
        }
    }
    EXPECT_TRUE(host.port.Open());  // until the user closes it
    ExpectClosingReturns(host);
    EXPECT_EQ(said.Count("is gone"), 1u) << said.Text();
}

TEST(Vanishing, InTheMiddleOfAWriteFailsThatWriteAtOnce) {
    StderrCapture said;
    PtyPair pty;  // never read: the writes stall once the pseudo-terminal is full
    const std::string path = pty.Path();
    PortHost host(path);
    std::atomic<std::int64_t> writingSince{0};
    auto writer = std::async(std::launch::async, [&]() -> std::string {
        const std::string block(4096, 'w');
        for (;;) {
            writingSince = std::chrono::steady_clock::now().time_since_epoch().count();
            try {
                host.port.TransmitString(block);
            } catch (const port::EDeviceGone& error) {
                return error.what();
            } catch (const std::exception& error) {
                return std::string("unexpected: ") + error.what();
            }
        }
    });
    // A write that has not returned for a while is waiting for room.
    ASSERT_TRUE(Eventually([&] {
        const auto since = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(writingSince.load()));
        return writingSince.load() != 0 && std::chrono::steady_clock::now() - since > 300ms;
    }));
    const auto pulled = std::chrono::steady_clock::now();
    pty.CloseMaster();
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready) << "the write hangs";
    std::printf("the stalled write failed %.1f ms after the hang-up\n", Since(pulled));
    EXPECT_EQ(writer.get(), GoneText(path));

    EXPECT_THROW(host.port.TransmitString("more"), port::EDeviceGone);
    ASSERT_TRUE(said.WaitFor(GoneLine(path)));
    ExpectClosingReturns(host);
    EXPECT_EQ(said.Count("is gone"), 1u) << said.Text();
}

}  // namespace
