#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "PortHost.h"
#include "support/Numbered.h"
#include "support/Pty.h"
#include "wire/Transmitter.h"

namespace {

using porttest::PortHost;
using testsupport::Numbered;
using testsupport::Pty;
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
    Pty pty;
    PortHost host(pty.path());
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
    host.port.TransmitString("01 03\r\n");
    host.port.TransmitChar('\0');
    host.port.TransmitString("");
    EXPECT_EQ(pty.Read(8), std::string("01 03\r\n\0", 8));
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
}

TEST(Transmit, AStringLongerThanTheRoomIsRefused) {
    Pty pty;
    PortHost host(pty.path());
    try {
        host.port.TransmitString(std::string(4097, 'x'));
        FAIL() << "sent more than the room";
    } catch (const port::EOutputTooSmall& error) {
        EXPECT_STREQ(error.what(), "Output buffer too small for block");
    }
    EXPECT_EQ(pty.Read(1, 100ms), "");
}

// 4 GiB and 8 bytes: as an int that is 8, which would fit.
TEST(Transmit, AStringOfGigabytesIsRefusedNotCutShort) {
    const std::size_t size = (std::size_t{1} << 32) + 8;
    void* pages =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    Pty pty;
    PortHost host(pty.path());
    EXPECT_THROW(host.port.TransmitString(std::string_view(static_cast<const char*>(pages), size)),
                 port::EOutputTooSmall);
    EXPECT_EQ(pty.Read(1, 100ms), "");
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
    ::munmap(pages, size);
}

constexpr std::size_t kBlock = 1000;

// Writes blocks while the room takes them. The master is not read, so the pseudo-terminal fills
// and the rest waits in the port: returns how many bytes were handed over.
std::size_t FillUntilTheRoomIsShort(port::TApdComPort& port, const std::string& blocks) {
    std::size_t handed = 0;
    while (port.TransmitRoom() >= static_cast<int>(kBlock) && handed < blocks.size()) {
        port.TransmitString(std::string_view(blocks).substr(handed, kBlock));
        handed += kBlock;
    }
    return handed;
}

// A port whose pseudo-terminal is full, with bytes waiting in the port itself.
struct FullDevice {
    explicit FullDevice(std::chrono::milliseconds limit, std::int32_t baud = 115200)
        : host(pty.path(), false) {
        host.port.SetBaud(baud);
        host.port.SetOpen(true);
        host.port.SetTransmitTimeout(limit);
        handed = FillUntilTheRoomIsShort(host.port, blocks);
    }
    Pty pty;
    PortHost host;
    const std::string blocks = Numbered(100, kBlock);
    std::size_t handed = 0;
};

TEST(Transmit, NeverWaitsForTheDeviceAndCountsWhatWaitsAgainstTheRoom) {
    FullDevice full(60s);  // no stall while the test looks
    auto& [pty, host, blocks, handed] = full;
    ASSERT_LT(handed, blocks.size()) << "the pseudo-terminal never filled up";

    // A pseudo-terminal reports no output queue, so all the room misses waits in the port,
    // and every write above returned while bytes still waited.
    const int room = host.port.TransmitRoom();
    ASSERT_GE(room, 0);
    ASSERT_LT(room, static_cast<int>(kBlock));
    try {
        host.port.TransmitString(std::string(static_cast<std::size_t>(room) + 1, 'z'));
        FAIL() << "took more than the room";
    } catch (const port::EOutputTooSmall& error) {
        EXPECT_STREQ(error.what(), "Output buffer too small for block");
    }
    const std::string last(static_cast<std::size_t>(room), 'z');
    host.port.TransmitString(last);
    EXPECT_EQ(host.port.TransmitRoom(), 0);
    EXPECT_THROW(host.port.TransmitChar('!'), port::EOutputTooSmall);

    // The device reads again: everything, once, in order; the room comes back.
    const std::string expected = blocks.substr(0, handed) + last;
    EXPECT_TRUE(pty.Read(expected.size()) == expected);
    EXPECT_EQ(pty.Read(1, 100ms), "");
    EXPECT_EQ(host.port.TransmitRoom(), 4096);
}

TEST(Transmit, BytesTheDeviceNeverTakesAreDroppedAndTheNextWriteSaysSo) {
    FullDevice full(300ms);
    auto& [pty, host, blocks, handed] = full;
    ASSERT_LT(host.port.TransmitRoom(), 4096);

    // Nothing moved for the limit: the waiting bytes are dropped.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.port.TransmitRoom() < 4096 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(host.port.TransmitRoom(), 4096);
    try {
        host.port.TransmitString("next");
        FAIL() << "the dropped block was not reported";
    } catch (const port::EPutBlock& error) {
        EXPECT_STREQ(error.what(), "Failed to put entire block");
    }
    host.port.SetTransmitTimeout(10s);
    host.port.TransmitString("after");

    // What the device gets: a beginning of the blocks, then "after"; nothing dropped comes
    // later, nothing comes twice.
    std::string drained;
    while (drained.size() < 5 || drained.substr(drained.size() - 5) != "after") {
        const std::string more = pty.Read(blocks.size(), 2s);
        if (more.empty()) {
            break;
        }
        drained += more;
    }
    ASSERT_GE(drained.size(), 5u);
    const std::size_t before = drained.size() - 5;
    EXPECT_EQ(drained.substr(before), "after");
    EXPECT_LT(before, handed);
    EXPECT_TRUE(drained.compare(0, before, blocks, 0, before) == 0);
}

TEST(Closing, LetsWaitingBytesGoOutWhileTheDeviceTakesThem) {
    FullDevice full(60s, 9600);  // 4 KB need more than the 2 s closing may wait at 9600
    auto& [pty, host, blocks, handed] = full;
    ASSERT_LT(host.port.TransmitRoom(), 4096);

    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    std::this_thread::sleep_for(100ms);  // closing has begun when the device reads again
    const std::string drained = pty.Read(handed, 5s);
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    EXPECT_TRUE(drained == blocks.substr(0, handed))
        << drained.size() << " of " << handed << " bytes went out";
}

// At 300 baud 4 KB need over two minutes on the line; closing waits no longer than its bound.
TEST(Closing, GivesUpOnADeviceThatTakesNothingWithinTheBound) {
    FullDevice full(60s, 300);
    auto& [pty, host, blocks, handed] = full;
    const int room = host.port.TransmitRoom();
    ASSERT_LT(room, static_cast<int>(kBlock));
    host.port.TransmitString(std::string(static_cast<std::size_t>(room), 'z'));
    ASSERT_EQ(host.port.TransmitRoom(), 0) << "4 KB wait";
    const auto start = std::chrono::steady_clock::now();
    auto closing = std::async(std::launch::async, [&] { host.port.SetOpen(false); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "closing hangs";
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("closing with 4096 bytes nobody takes took %.0f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    // The margin is for a loaded machine; the bound itself is what the worker keeps to.
    EXPECT_LE(took, wire::MaxSendingAtClose + 1500ms);
    // What the pseudo-terminal took stays readable; what waited in the port is gone.
    const std::string drained = pty.Read(handed, 1s);
    EXPECT_LT(drained.size(), handed);
    EXPECT_TRUE(drained == blocks.substr(0, drained.size()));
}

}  // namespace
