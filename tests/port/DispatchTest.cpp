/*
 * Checks what a port's Dispatch does when a handler runs long, pumps events itself, throws or
 * closes the port. Each test sets its handlers first, writes bytes through a pseudo-terminal and
 * pumps the PortHost until the recorded deliveries satisfy a condition. Two tests call Dispatch
 * from inside a running handler: a second event has to wait at first, and comes through nested
 * once the handler has run for HandlerHoldLimit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "PortHost.h"
#include "support/Pty.h"

namespace {

using porttest::Avail;
using porttest::Data;
using porttest::Delivered;
using porttest::PortHost;
using testsupport::Pty;
using Clock = std::chrono::steady_clock;

// Pass the count the handler was given, so that exactly the announced bytes are taken; a count of
// 0 gives an empty string.
std::string ReadAll(port::TApdComPort& cp, std::uint16_t count) {
    std::string read;
    for (std::uint16_t i = 0; i < count; ++i) {
        read += cp.ReadChar();
    }
    return read;
}

TEST(Dispatch, HoldsTheNextEventWhileAHandlerRunsBriefly) {
    Pty pty;
    PortHost host(pty.path());
    std::vector<std::string> blocks;
    bool deliveredWhileRunning = false;
    host.port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        blocks.push_back(ReadAll(cp, count));
        if (blocks.size() == 1) {
            pty.Write("second");
            // A modal loop inside the handler takes up the wake-up at once.
            EXPECT_TRUE(host.WaitForWakeup(std::chrono::seconds(10)));
            cp.Dispatch();
            // Taken inside the handler, because once it has returned a second block is expected
            // and would no longer prove nesting.
            deliveredWhileRunning = blocks.size() > 1;
        }
    };
    pty.Write("first");
    ASSERT_TRUE(host.PumpUntil([&] { return blocks.size() >= 2; }));
    EXPECT_FALSE(deliveredWhileRunning);
    EXPECT_EQ(blocks, (std::vector<std::string>{"first", "second"}));
}

TEST(Dispatch, AfterAHandlerRanForASecondTheComponentWakesTheHostAndDeliversNested) {
    Pty pty;
    PortHost host(pty.path());
    std::vector<std::string> blocks;
    Clock::time_point firstStarted;
    Clock::duration nestedAfter{};
    bool nestedFollowedAWakeup = false;
    host.port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        blocks.push_back(ReadAll(cp, count));
        // The nested call ends here; its block has already made the size 2, which also stops the
        // outer handler's loop.
        if (blocks.size() > 1) {
            nestedAfter = Clock::now() - firstStarted;
            return;
        }
        firstStarted = Clock::now();
        pty.Write("second");
        // A message box's loop: it dispatches only when woken.
        while (blocks.size() == 1 && Clock::now() - firstStarted < std::chrono::seconds(10)) {
            const bool woke = host.WaitForWakeup(std::chrono::seconds(10));
            cp.Dispatch();
            // Overwritten each round, so it keeps the result of the round that delivered: a block
            // that came after a timed-out wait leaves it false.
            nestedFollowedAWakeup = woke && blocks.size() > 1;
        }
    };
    pty.Write("first");
    ASSERT_TRUE(host.PumpUntil([&] { return blocks.size() >= 2; }, std::chrono::seconds(15)));
    EXPECT_EQ(blocks, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(nestedFollowedAWakeup);
    EXPECT_GE(nestedAfter, port::TApdComPort::HandlerHoldLimit);
}

TEST(Dispatch, DiscardsHandlerExceptionsAndStillRemovesTheBytesRead) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("!", false);
    std::vector<Delivered> seen;
    host.port.OnTriggerAvail = [&](port::TApdComPort& cp, std::uint16_t count) {
        seen.push_back(Avail(count, std::string(1, cp.ReadChar())));
        throw std::runtime_error("avail handler failed");
    };
    host.port.OnTriggerData = [&](port::TApdComPort&, std::uint16_t h) {
        seen.push_back(Data(h));
        // An int is no std::exception, so catching that type alone would not be enough to pass.
        throw 42;
    };
    // "ab" precedes the trigger, hence a count of 2; with "a" read, "b!c" remains, hence 3 after
    // the trigger event.
    pty.Write("ab!c");
    ASSERT_TRUE(host.PumpUntil([&] { return seen.size() >= 3; }));
    // The first handler read "a" before it threw; "b" stays unread and is counted again.
    EXPECT_EQ(seen, (std::vector<Delivered>{Avail(2, "a"), Data(handle), Avail(3, "b")}));
}

TEST(Dispatch, AHandlerMayCloseThePort) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("stop", false);
    host.port.OnTriggerData = [&](port::TApdComPort& cp, std::uint16_t h) {
        host.events.push_back(Data(h));
        cp.SetOpen(false);
    };
    pty.Write("stop and more");
    ASSERT_TRUE(host.PumpUntil([&] { return !host.port.Open(); }));
    // The bytes after "stop" bring no further event, since the handler closed the port.
    EXPECT_EQ(host.events, (std::vector<Delivered>{Data(handle)}));
    host.port.Dispatch();
    EXPECT_EQ(host.events.size(), 1u);
    host.port.SetOpen(true);
    pty.Write("again");
    ASSERT_TRUE(host.PumpUntil([&] { return host.events.size() >= 2; }));
    // This test sets no OnTriggerAvail, so the entry comes from the host's own recording.
    EXPECT_EQ(host.events.back(), Avail(5, "again"));
}

}  // namespace
