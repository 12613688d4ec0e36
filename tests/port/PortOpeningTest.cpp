// The opening a host steps itself: a serial device opens at once, a network port as the host
// polls it, and one given up leaves the port closed and the server without a client.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "PortHost.h"
#include "port/ComErrors.h"
#include "port/PortOpening.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using porttest::PortHost;
using Clock = std::chrono::steady_clock;

// One poll of the opening's descriptor, until its deadline at most, and one step.
bool StepOnce(port::PortOpening& opening, std::chrono::milliseconds most = 60s) {
    pollfd ready{opening.Descriptor(), opening.Events(), 0};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(opening.Deadline() - Clock::now());
    const int polled = ::poll(
        &ready, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, most.count())));
    return opening.Step(polled > 0 ? ready.revents : 0);
}

TEST(PortOpening, ASerialDeviceIsOpenOnReturn) {
    testsupport::Pty pty;
    PortHost host(pty.path(), false);
    const auto opening = host.port.StartOpening();
    EXPECT_TRUE(opening->Done());
    ASSERT_TRUE(host.port.Open());
    host.port.TransmitString("AT");
    EXPECT_EQ(pty.Read(2), "AT");
    EXPECT_TRUE(host.port.StartOpening()->Done());  // already open
}

TEST(PortOpening, ANetworkPortOpensAsTheHostStepsIt) {
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    testsupport::Ser2net server(pty.path());
    PortHost host(server.Url(), false);
    const auto opening = host.port.StartOpening();
    EXPECT_FALSE(opening->Done());
    EXPECT_FALSE(host.port.Open());
    int steps = 0;
    while (!StepOnce(*opening)) {
        ASSERT_LT(++steps, 1000) << "never done";
        ASSERT_FALSE(host.port.Open());
    }
    ASSERT_TRUE(host.port.Open());
    host.port.TransmitString("ping");
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead() == "ping"; }));
}

TEST(PortOpening, GivenUpLeavesThePortClosedAndTheServerWithoutItsClient) {
    int portNumber = 0;
    const int listener = testsupport::ListenOnLoopback(portNumber);  // never answers
    ASSERT_GE(listener, 0);
    PortHost host("rfc2217://127.0.0.1:" + std::to_string(portNumber), false);
    auto opening = host.port.StartOpening();
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(StepOnce(*opening, 100ms));  // a lookup, the connection, nothing more
    }
    const int client = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(client, 0);
    opening.reset();
    EXPECT_FALSE(host.port.Open());
    // What the client asked for, then the end of the connection.
    char block[512];
    ssize_t got = 0;
    pollfd ready{client, POLLIN, 0};
    while (::poll(&ready, 1, 10'000) > 0 && (got = ::recv(client, block, sizeof block, 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection stayed open";
    ::close(client);
    ::close(listener);
}

TEST(PortOpening, ARefusedConnectionThrowsAsSetOpenDoes) {
    const int closed = testsupport::FreePort();
    PortHost host("rfc2217://127.0.0.1:" + std::to_string(closed), false);
    const auto opening = host.port.StartOpening();
    try {
        while (!StepOnce(*opening)) {
        }
        FAIL() << "opened";
    } catch (const port::EOpenComm& error) {
        EXPECT_NE(std::string(error.what()).find("refused the connection"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(host.port.Open());
}

}  // namespace
