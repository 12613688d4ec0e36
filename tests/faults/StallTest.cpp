// The other side stops reading: a write gives up within its time limit and nothing it wrote is
// sent again later.
#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "PortHost.h"
#include "PtyPair.h"

namespace {

using namespace faulttest;
using porttest::PortHost;
using porttest::PtyPair;

TEST(StalledReceiver, TheWriteFailsWithinItsLimitAndNothingIsSentTwice) {
    PtyPair pty;  // not read until the write has failed
    PortHost host(pty.Path());
    constexpr auto kLimit = 500ms;
    host.port.SetTransmitTimeout(kLimit);
    constexpr std::size_t kBlock = 1000;
    const std::string blocks = Numbered(100, kBlock);

    std::size_t whole = 0;
    std::string failure;
    double failedAfterMs = 0;
    while (failure.empty() && whole < 100) {
        const auto start = std::chrono::steady_clock::now();
        try {
            host.port.TransmitString(std::string_view(blocks).substr(whole * kBlock, kBlock));
            ++whole;
        } catch (const port::EAPDException& error) {
            failure = error.what();
            failedAfterMs = Since(start);
        }
    }
    ASSERT_EQ(failure, "Failed to put entire block");
    std::printf("%zu blocks went out; the next failed after %.0f ms (limit %lld ms)\n", whole,
                failedAfterMs, static_cast<long long>(kLimit.count()));
    EXPECT_GE(failedAfterMs, static_cast<double>(kLimit.count()) * 0.9);
    EXPECT_LT(failedAfterMs, static_cast<double>(kLimit.count()) + 5000);

    // What the device gets: the whole blocks, then part of the failed one, nothing twice.
    const std::string drained = pty.Receive(blocks.size(), 1s);
    const std::string sentWhole = blocks.substr(0, whole * kBlock);
    ASSERT_GE(drained.size(), sentWhole.size());
    EXPECT_TRUE(drained.compare(0, sentWhole.size(), sentWhole) == 0);
    const std::string part = drained.substr(sentWhole.size());
    EXPECT_LT(part.size(), kBlock);
    EXPECT_EQ(part, blocks.substr(whole * kBlock, part.size()));

    host.port.TransmitString("after");
    EXPECT_EQ(pty.Receive(5), "after");
    EXPECT_EQ(pty.Receive(1, 300ms), "");
}

}  // namespace
