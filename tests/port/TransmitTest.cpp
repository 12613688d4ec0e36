#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "PortHost.h"
#include "PtyPair.h"

namespace {

using porttest::PortHost;
using porttest::PtyPair;
using namespace std::chrono_literals;

struct ClosedPortCase {
    const char* operation;
    std::function<void(port::TApdComPort&)> call;
};

class OperationOnAClosedPort : public ::testing::TestWithParam<ClosedPortCase> {};

TEST_P(OperationOnAClosedPort, IsABadHandle) {
    port::TApdComPort closed;
    try {
        GetParam().call(closed);
        FAIL() << GetParam().operation << " did not fail";
    } catch (const port::EBadHandle& error) {
        EXPECT_STREQ(error.what(), "Bad handle passed to com function");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationOnAClosedPort,
    ::testing::Values(ClosedPortCase{"TransmitString", [](auto& p) { p.TransmitString("AT"); }},
                      ClosedPortCase{"TransmitString_empty", [](auto& p) { p.TransmitString(""); }},
                      ClosedPortCase{"TransmitChar", [](auto& p) { p.TransmitChar('x'); }},
                      ClosedPortCase{"ReadChar", [](auto& p) { p.ReadChar(); }},
                      ClosedPortCase{"FlushTransmit", [](auto& p) { p.FlushTransmit(); }},
                      ClosedPortCase{"FlushReceive", [](auto& p) { p.FlushReceive(); }},
                      ClosedPortCase{"ArmDataTrigger",
                                     [](auto& p) { p.ArmDataTrigger("AT", false); }}),
    [](const auto& info) {
        std::string name = info.param.operation;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(ClosedPort, ReportsFullTransmitRoomAndIgnoresDisarm) {
    port::TApdComPort closed;
    EXPECT_EQ(closed.TransmitRoom(), 4096);
    EXPECT_NO_THROW(closed.DisarmTrigger(2));
    EXPECT_NO_THROW(closed.Dispatch());
}

TEST(Transmit, WritesEveryByteAndReportsTheRoom) {
    PtyPair pty;
    PortHost host(pty.Path());
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
    host.port.TransmitString("01 03\r\n");
    host.port.TransmitChar('\0');
    host.port.TransmitString("");
    EXPECT_EQ(pty.Receive(8), std::string("01 03\r\n\0", 8));
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
}

TEST(Transmit, AStringLongerThanTheRoomIsRefused) {
    PtyPair pty;
    PortHost host(pty.Path());
    try {
        host.port.TransmitString(std::string(4097, 'x'));
        FAIL() << "sent more than the room";
    } catch (const port::EOutputTooSmall& error) {
        EXPECT_STREQ(error.what(), "Output buffer too small for block");
    }
    EXPECT_EQ(pty.Receive(1, 100ms), "");
}

TEST(Transmit, OutputNobodyTakesFailsAfterTheTimeoutAndClosingStillReturns) {
    PtyPair pty;
    PortHost host(pty.Path());
    host.port.SetTransmitTimeout(300ms);
    // The master never reads: the pseudo-terminal fills up and the writes stall.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        try {
            host.port.TransmitString(std::string(4096, 'x'));
        } catch (const port::EPutBlock& error) {
            EXPECT_STREQ(error.what(), "Failed to put entire block");
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    EXPECT_FALSE(host.port.Open());
}

double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(VanishedDevice, IsReportedByTheNextWriteWithoutSpinningOrHanging) {
    auto pty = std::make_unique<PtyPair>();
    const std::string path = pty->Path();
    PortHost host(path);
    pty->Send("last words");
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead() == "last words"; }));

    pty->CloseMaster();
    // The worker sees the hang-up; waiting a second must cost next to no CPU.
    const double cpuBefore = ProcessCpuSeconds();
    EXPECT_FALSE(host.PumpUntil([] { return false; }, 1s));
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.25);

    try {
        host.port.TransmitString("anyone?");
        FAIL() << "wrote to a vanished device";
    } catch (const port::EDeviceGone& error) {
        EXPECT_EQ(std::string(error.what()), "Serial device " + path + " (COM1) is gone");
    }
    EXPECT_THROW(host.port.TransmitChar('x'), port::EDeviceGone);
    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    EXPECT_FALSE(host.port.Open());

    // The same device does not come back; a new one opens.
    EXPECT_THROW(host.port.SetOpen(true), port::EOpenComm);
    pty.reset();
    PtyPair replacement;
    ::setenv("MORVIK_COM1", replacement.Path().c_str(), 1);
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    host.port.TransmitString("hello");
    EXPECT_EQ(replacement.Receive(5), "hello");
}

}  // namespace
