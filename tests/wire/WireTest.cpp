// The wire on real pseudo-terminals and over ser2net, taken by a host that polls its descriptor
// in its own loop (this test's thread) and has no thread of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WireHost.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "wire/Wire.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = wire::Crossing::Kind;
using wiretest::Bytes;
using wiretest::Got;
using wiretest::On;
using wiretest::PollingHost;
using wiretest::Seen;
using wiretest::Told;

TEST(Wire, CrossingsComeInStreamOrderOnOneClockWithTheWallTimeBeside) {
    testsupport::Pty device;
    const auto wallBefore = std::chrono::system_clock::now();
    const auto before = Clock::now();
    const auto wire = wire::Wire::Open(On(device.path()));
    EXPECT_EQ(wire->DeviceName(), device.path() + " (COM1)");
    PollingHost host(*wire);

    ASSERT_EQ(wire->Send(Bytes("request"), 7), wire::Wire::Sent::sent);
    EXPECT_EQ(device.Read(7), "request");
    device.Write("reply");
    ASSERT_TRUE(host.Until(Got(Kind::read, "reply")));

    ASSERT_GE(host.seen.size(), 2u);
    EXPECT_EQ(host.seen[0].kind, Kind::written);
    EXPECT_EQ(host.seen[0].bytes, "request");
    EXPECT_EQ(host.seen[0].tag, 7u);
    EXPECT_GE(host.seen[0].due, host.seen[0].stamp.steady);
    EXPECT_EQ(host.All(Kind::read), "reply");
    auto steady = before;
    auto wall = wallBefore;
    for (const Seen& one : host.seen) {
        EXPECT_GE(one.stamp.steady, steady);
        EXPECT_GE(one.stamp.wall, wall - 1s);  // the wall clock may be stepped; not by much here
        steady = one.stamp.steady;
        wall = one.stamp.wall;
    }
    EXPECT_LE(steady, Clock::now());
}

// A block the driver cannot take waits in the transmit buffer: it is stamped when its last byte
// went in, after the device side began to read again, not when it was handed over.
TEST(Wire, AWriteThatWaitsIsStampedWhenItsLastByteIsIn) {
    testsupport::Pty device;
    const int filler = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const auto wire = wire::Wire::Open(On(device.path()));
    testsupport::FillUntilFull(filler);
    ::close(filler);
    PollingHost host(*wire);

    const auto handedAt = Clock::now();
    ASSERT_EQ(wire->Send(Bytes("late")), wire::Wire::Sent::sent);
    EXPECT_GT(wire->Pending(), 0u);
    host.TakeAll();
    EXPECT_TRUE(host.All(Kind::written).empty()) << "told before it was in the driver";

    const auto drainedFrom = Clock::now();
    std::string drained;
    while (drained.find("late") == std::string::npos) {
        pollfd ready{device.master(), POLLIN, 0};
        ASSERT_GT(::poll(&ready, 1, 10'000), 0) << "the block never reached the device";
        char buffer[4096];
        const ssize_t got = ::read(device.master(), buffer, sizeof buffer);
        drained.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    ASSERT_TRUE(host.Until(Got(Kind::written, "late")));
    const Seen& late = host.seen.back();
    EXPECT_EQ(late.bytes, "late");
    EXPECT_GE(late.stamp.steady, drainedFrom);
    EXPECT_GT(late.stamp.steady, handedAt);
    EXPECT_GE(late.due, late.stamp.steady);
    EXPECT_EQ(wire->Pending(), 0u);
}

// A host that takes right after sending gets the written crossing from the call itself: the
// descriptor stays unreadable for it, and turns readable again for the reply.
TEST(Wire, SendAndTakeHandsTheWrittenCrossingWithoutTheDescriptor) {
    testsupport::Pty device;
    const auto wire = wire::Wire::Open(On(device.path()));
    PollingHost host(*wire);
    std::vector<Seen> handed;
    const auto sent = wire->SendAndTake(Bytes("request"), 9, true, [&](const wire::Crossing& c) {
        handed.push_back({c.kind, c.stamp, c.due, std::string(c.bytes.begin(), c.bytes.end()),
                          std::string(c.text), c.tag});
    });
    ASSERT_EQ(sent, wire::Wire::Sent::sent);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].kind, Kind::written);
    EXPECT_EQ(handed[0].bytes, "request");
    EXPECT_EQ(handed[0].tag, 9u);
    pollfd ready{wire->Descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    EXPECT_EQ(device.Read(7), "request");

    device.Write("reply");
    ASSERT_TRUE(host.Until(Got(Kind::read, "reply")));
    EXPECT_EQ(host.All(Kind::written), "");
    EXPECT_EQ(::poll(&ready, 1, 0), 0);  // taken: nothing is left to wake the host
}

// While the host takes nothing the worker stops reading and the kernel keeps the rest: once the
// host takes again, every byte arrives, in order.
TEST(Wire, AHostThatTakesNothingHoldsTheReadingBackAndLosesNothing) {
    testsupport::Pty device;
    const auto wire = wire::Wire::Open(On(device.path()));
    std::string sent;
    for (int i = 0; sent.size() < 4 * wire::Wire::KeptBytes; ++i) {
        sent += std::to_string(i) + ",";
    }
    std::thread writer([&] { device.Write(sent); });
    // The kernel holds a full buffer for the wire: the worker has stopped reading.
    const auto deadline = Clock::now() + 10s;
    int held = 0;
    while (held < 4000 && Clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);
        ASSERT_EQ(::ioctl(device.slave(), FIONREAD, &held), 0);
    }
    EXPECT_GE(held, 4000);
    PollingHost host(*wire);
    host.TakeAll();
    EXPECT_LE(host.All(Kind::read).size(), wire::Wire::KeptBytes + wire::Wire::ReadSize);
    pollfd ready{wire->Descriptor(), POLLIN, 0};
    while (host.All(Kind::read).size() < sent.size() && Clock::now() < deadline) {
        if (::poll(&ready, 1, 1000) > 0) {
            host.TakeAll();
        }
    }
    writer.join();
    EXPECT_EQ(host.All(Kind::read), sent);
}

TEST(Wire, ATerminalThatGoesIsToldLostAndBackUnderItsPath) {
    testsupport::TempFolder folder;
    const std::string link = folder.Path() + "/ttyUSB0";
    auto first = std::make_unique<testsupport::Pty>();
    std::filesystem::create_symlink(first->path(), link);
    const auto wire = wire::Wire::Open(On(link));
    PollingHost host(*wire);

    first->CloseMaster();
    ASSERT_TRUE(host.Until(Told(Kind::lost)));
    EXPECT_EQ(host.seen.back().text, link + " (COM1) is gone; waiting for it to come back");
    EXPECT_TRUE(wire->Gone());
    EXPECT_EQ(wire->Send(Bytes("x")), wire::Wire::Sent::gone);

    testsupport::Pty second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.path(), link);
    ASSERT_TRUE(host.Until(Told(Kind::back)));
    EXPECT_EQ(host.seen.back().text, link + " (COM1) is back");
    ASSERT_EQ(wire->Send(Bytes("again")), wire::Wire::Sent::sent);
    EXPECT_EQ(second.Read(5), "again");
}

TEST(Wire, ANetworkPortWhoseServerRestartsIsToldLostAndBack) {
    testsupport::Pty device;
    testsupport::Ser2net server(device.path());
    const auto wire = wire::Wire::Open(On(server.Url()));
    PollingHost host(*wire);
    ASSERT_EQ(wire->Send(Bytes("one")), wire::Wire::Sent::sent);
    EXPECT_EQ(device.Read(3), "one");
    ASSERT_TRUE(host.Until(Got(Kind::written, "one")));
    // The socket took it: nothing of the line's rate is counted.
    EXPECT_EQ(host.seen.back().due, host.seen.back().stamp.steady);

    server.Stop();
    ASSERT_TRUE(host.Until(Told(Kind::lost)));
    server.Start();
    ASSERT_TRUE(host.Until(Told(Kind::back)));
    ASSERT_EQ(wire->Send(Bytes("two")), wire::Wire::Sent::sent);
    EXPECT_EQ(device.Read(3), "two");
}

}  // namespace
