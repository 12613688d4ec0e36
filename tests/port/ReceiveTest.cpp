/*
 * Checks the receiving side of a port against a pseudo-terminal: the test writes to the master,
 * pumps the host, and compares the recorded events and bytes. Several cases replace readHowMany to
 * leave bytes unread or to read beyond the announced count, which shows how counts and later
 * events follow from what is still in the buffer. Received bytes become events only while
 * PumpUntil runs, and the full-buffer case relies on that.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <numeric>
#include <string>

#include "PortHost.h"
#include "support/Pty.h"

namespace {

using porttest::Avail;
using porttest::Delivered;
using porttest::PortHost;
using testsupport::Pty;

std::string EveryByteValue() {
    std::string bytes(256, '\0');
    std::iota(bytes.begin(), bytes.end(), '\0');
    return bytes;
}

// Repeats the 23 letters A to W. As 255 is not a multiple of 23, a lost block of that size shows:
// index 255 holds 255 % 23 = 2, a 'C', where the next block would otherwise start with 'A'.
std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>('A' + i % 23);
    }
    return bytes;
}

TEST(RawMode, PassesAll256ByteValuesBothWays) {
    Pty pty;
    PortHost host(pty.path());
    const std::string all = EveryByteValue();

    host.port.TransmitString(all);
    EXPECT_EQ(pty.Read(all.size()), all);

    pty.Write(all);
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= all.size(); }));
    EXPECT_EQ(host.AllRead(), all);
}

TEST(Receiving, ALargeReadBecomesArrivalsOfAtMost255Bytes) {
    Pty pty;
    PortHost host(pty.path());
    const std::string stream = Pattern(1000);
    pty.Write(stream);
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= stream.size(); }));
    EXPECT_EQ(host.AllRead(), stream);
    // 1000 bytes in arrivals of at most 255 need at least four, as three carry only 765.
    EXPECT_GE(host.events.size(), 4u);
    for (const auto& event : host.events) {
        EXPECT_LE(event.value, 255) << event;
    }
}

TEST(Receiving, UnreadBytesAreCountedAgainWithTheNextArrival) {
    Pty pty;
    PortHost host(pty.path());
    std::size_t round = 0;
    // Read nothing, then 2 bytes, then everything.
    host.readHowMany = [&](std::uint16_t count) -> std::size_t {
        ++round;
        return round == 1 ? 0 : round == 2 ? 2 : count;
    };
    for (const std::string block : {"abc", "de", "fgh"}) {
        // Waiting for one more event per block keeps the writes apart; sent together they could
        // arrive as one.
        const std::size_t before = host.events.size();
        pty.Write(block);
        ASSERT_TRUE(host.PumpUntil([&] { return host.events.size() > before; }));
    }
    // Three bytes stay unread, two more make 5; "ab" is taken and leaves 3, and the last three
    // make 6.
    EXPECT_EQ(host.events,
              (std::vector<Delivered>{Avail(3, ""), Avail(5, "ab"), Avail(6, "cdefgh")}));
    // Nothing is announced again without a new arrival.
    EXPECT_FALSE(
        host.PumpUntil([&] { return host.events.size() > 3; }, std::chrono::milliseconds(200)));
}

TEST(Receiving, AnEventWhoseBytesAnEarlierHandlerReadIsNotDelivered) {
    Pty pty;
    PortHost host(pty.path());
    // One write of 300 bytes is read at once and cut into arrivals of 255 and 45 bytes; the
    // first handler reads everything there is, so the second has nothing to announce.
    host.readHowMany = [&](std::uint16_t) -> std::size_t { return 300; };
    const std::string stream = Pattern(300);
    pty.Write(stream);
    ASSERT_TRUE(host.PumpUntil([&] { return !host.events.empty(); }));
    ASSERT_EQ(host.events.size(), 1u);
    // The value is the count announced, 255, while the text is all 300 bytes the handler read.
    EXPECT_EQ(host.events[0], Avail(255, stream));
    EXPECT_FALSE(
        host.PumpUntil([&] { return host.events.size() > 1; }, std::chrono::milliseconds(200)));
}

TEST(Receiving, ReadingWithNothingUnreadIsEBufferEmpty) {
    Pty pty;
    PortHost host(pty.path());
    EXPECT_THROW(host.port.ReadChar(), port::EBufferEmpty);
    pty.Write("x");
    ASSERT_TRUE(host.PumpUntil([&] { return !host.events.empty(); }));
    // PortHost's handler has already read the "x", so the buffer is empty again.
    EXPECT_THROW(host.port.ReadChar(), port::EBufferEmpty);
}

TEST(Receiving, AFullReceiveBufferHoldsTheStreamBackWithoutLosingAByte) {
    Pty pty;
    PortHost host(pty.path());
    const std::string stream = Pattern(60000);
    // With nobody dispatching, write until the writer makes no progress for 200 ms: the
    // receive buffer is full and the kernel holds the rest.
    std::size_t written = 0;
    for (;;) {
        const ssize_t count = ::write(pty.master(), stream.data() + written,
                                      std::min<std::size_t>(4096, stream.size() - written));
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        pollfd ready{pty.master(), POLLOUT, 0};
        if (::poll(&ready, 1, 200) == 0) {
            break;
        }
    }
    // Both bounds are needed: more than the buffer's size was taken, so it could fill, and less
    // than the stream, so the writer really was held back.
    ASSERT_GT(written, port::TApdComPort::ReceiveBufferSize);
    ASSERT_LT(written, stream.size());
    // The rest is written from another thread, because room appears only as this one dispatches
    // and reads.
    std::thread writer([&] { pty.Write(std::string_view(stream).substr(written)); });
    const bool all = host.PumpUntil([&] { return host.AllRead().size() >= stream.size(); },
                                    std::chrono::seconds(30));
    // Joined before the assertion, which returns on failure; destroying a thread that is still
    // joinable would end the whole program.
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(host.AllRead(), stream);
}

TEST(Receiving, FlushReceiveDropsUnreadBytesAndTheirEvents) {
    Pty pty;
    PortHost host(pty.path());
    host.readHowMany = [](std::uint16_t) -> std::size_t { return 0; };
    pty.Write("old");
    ASSERT_TRUE(host.PumpUntil([&] { return !host.events.empty(); }));
    host.port.FlushReceive();
    EXPECT_THROW(host.port.ReadChar(), port::EBufferEmpty);
    // Without a function PortHost reads the full count again.
    host.readHowMany = nullptr;
    pty.Write("new");
    ASSERT_TRUE(host.PumpUntil([&] { return host.events.size() > 1; }));
    // A count of 3 and not 6 shows that "old" is gone from the buffer.
    EXPECT_EQ(host.events.back(), Avail(3, "new"));
}

}  // namespace
