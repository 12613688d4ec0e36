// The device vanishes under an open port: while idle, with bytes waiting to go out, and when
// the worker can no longer wait on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "FaultFixture.h"
#include "PortHost.h"
#include "support/Pty.h"

namespace {

using namespace faulttest;
using porttest::PortHost;
using testsupport::Pty;
using testsupport::ThreadCpuSeconds;

std::string GoneText(const std::string& path) {
    return "Serial device " + path + " (COM1) is gone";
}

std::string GoneLine(const std::string& path) {
    return path + " (COM1) is gone; waiting for it to come back\n";
}

void ExpectWritesSayGone(PortHost& host, const std::string& path) {
    for (const auto& send : {+[](port::TApdComPort& p) { p.TransmitString("anyone?"); },
                             +[](port::TApdComPort& p) { p.TransmitChar('x'); }}) {
        try {
            send(host.port);
            ADD_FAILURE() << "wrote to a vanished device";
        } catch (const port::EDeviceGone& error) {
            EXPECT_EQ(error.what(), GoneText(path));
        }
    }
}

void ExpectClosingReturns(PortHost& host) {
    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    EXPECT_FALSE(host.port.Open());
}

TEST(Vanishing, WhileIdleDeliversWhatCameBeforeAndSleepsUntilClosed) {
    Pty pty;
    const std::string path = pty.path();
    PortHost host(path, false);
    const pid_t worker = OpenNotingWorker(host.port);
    ASSERT_GT(worker, 0);

    // Read by the worker but not yet delivered when the plug is pulled.
    pty.Write("last words");
    ASSERT_TRUE(host.WaitForWakeup(10s));
    pty.CloseMaster();
    ASSERT_TRUE(host.said.WaitFor(GoneLine(path)));
    host.port.Dispatch();
    EXPECT_EQ(host.AllRead(), "last words");

    const double cpuBefore = ThreadCpuSeconds(worker);
    EXPECT_FALSE(host.PumpUntil([] { return false; }, 3s));
    const double cpu = ThreadCpuSeconds(worker) - cpuBefore;
    std::printf("worker CPU while gone: %.3f ms in 3 s\n", cpu * 1000);
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, 0.05) << "the worker spins";

    ExpectWritesSayGone(host, path);
    EXPECT_TRUE(host.port.Open());  // until the user closes it
    ExpectClosingReturns(host);
    EXPECT_EQ(host.said.Count("is gone"), 1u) << host.said.Text();

    // The same device does not come back; another one opens.
    EXPECT_THROW(host.port.SetOpen(true), port::EOpenComm);
    Pty replacement;
    host.port.SetDevicePath(replacement.path());
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    host.port.TransmitString("hello");
    EXPECT_EQ(replacement.Read(5), "hello");
}

TEST(Vanishing, WithBytesWaitingToGoDropsThemAndTheNextWriteSaysSo) {
    Pty pty;  // never read: the pseudo-terminal fills up and the rest waits in the port
    const std::string path = pty.path();
    PortHost host(path);
    host.port.SetTransmitTimeout(60s);
    const std::string block(1000, 'w');
    while (host.port.TransmitRoom() >= 1000) {
        host.port.TransmitString(block);
    }
    ASSERT_LT(host.port.TransmitRoom(), 4096);

    pty.CloseMaster();
    ASSERT_TRUE(host.said.WaitFor(GoneLine(path)));
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
    ExpectWritesSayGone(host, path);
    ExpectClosingReturns(host);
    EXPECT_EQ(host.said.Count("is gone"), 1u) << host.said.Text();
}

// poll() fails when the descriptor limit is below the number of descriptors it is given.
TEST(Vanishing, AWorkerThatCannotWaitLosesTheDeviceInsteadOfStoppingUnseen) {
    Pty pty;
    const std::string path = pty.path();
    PortHost host(path, false);
    const pid_t worker = OpenNotingWorker(host.port);
    ASSERT_GT(worker, 0);

    // What the worker is doing, read through a descriptor opened while one can still be opened.
    const std::string doing = "/proc/self/task/" + std::to_string(worker) + "/syscall";
    const int probe = ::open(doing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const auto pausing = [probe] {
        char text[32] = {};
        return ::pread(probe, text, sizeof text - 1, 0) > 0 &&
               std::atoi(text) == SYS_futex;  // waiting before it tries again
    };

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    pty.Write("x");  // wakes the worker, whose next poll() fails
    // The limit comes back while the worker pauses after the failure: closing the lost device
    // (and a sanitizer's checks) may need descriptors.
    const bool paused = Eventually(pausing, 10s);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ::close(probe);
    ASSERT_TRUE(paused) << "the worker never paused after a failed poll()";
    ASSERT_TRUE(host.said.WaitFor(GoneLine(path))) << host.said.Text();

    // The next write says the device is gone; the worker sleeps, waiting for it.
    EXPECT_THROW(host.port.TransmitString("?"), port::EDeviceGone);
    const double cpuBefore = ThreadCpuSeconds(worker);
    EXPECT_FALSE(host.PumpUntil([] { return false; }, 1s));
    EXPECT_LT(ThreadCpuSeconds(worker) - cpuBefore, 0.05) << "the worker spins";
    EXPECT_TRUE(host.port.Open());
    ExpectClosingReturns(host);
}

}  // namespace
