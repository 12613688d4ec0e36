// The worker's read pacing: small writes that follow each other closely are read in blocks, so
// the host is not woken for every one of them; nothing is lost or reordered on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "PortHost.h"
#include "support/Pty.h"

namespace {

using porttest::PortHost;
using testsupport::Pty;

std::string Piece(int i) {  // 5 bytes
    std::string piece(1, 'w');
    piece.append(std::to_string(1000 + i));
    return piece;
}

TEST(ReadPacing, CloseSmallWritesArriveInBlocks) {
    Pty pty;
    PortHost host(pty.path());
    constexpr int Writes = 100;
    std::string sent;
    std::thread device([&] {
        for (int i = 0; i < Writes; ++i) {
            pty.Write(Piece(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < Writes; ++i) {
        sent += Piece(i);
    }
    const bool all = host.PumpUntil([&] { return host.AllRead().size() >= sent.size(); });
    device.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(host.AllRead(), sent);
    // Read one by one they would be a hundred arrivals; a write every millisecond for a tenth of
    // a second makes about ten blocks.
    EXPECT_LE(host.events.size(), static_cast<std::size_t>(Writes / 2));
}

}  // namespace
