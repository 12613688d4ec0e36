/*
 * Arms data triggers on a port opened over a pseudo-terminal, writes bytes into the pty and
 * compares the events delivered to the host, in order. Data(handle) records a matched trigger;
 * Avail(count, text) records how many bytes were waiting and what the handler read of them. Blocks
 * sent through Arrive are read in full before the next one is written, which keeps them separate
 * arrivals. Where the handler reads nothing, the test waits on the number of events instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PortHost.h"
#include "support/Pty.h"

using namespace std::string_literals;

namespace {

using porttest::Avail;
using porttest::Data;
using porttest::Delivered;
using porttest::PortHost;
using testsupport::Pty;

// Sends one block and pumps until the avail event for its last byte came.
void Arrive(PortHost& host, const Pty& pty, const std::string& block) {
    // AllRead grows over the whole test, so the target is relative: after 2 bytes already read, a
    // block of 3 waits for 5.
    const std::size_t before = host.AllRead().size();
    pty.Write(block);
    // A failing ASSERT leaves this helper but not the test that called it, so the event comparison
    // there fails as well.
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= before + block.size(); }));
}

TEST(TriggerHandles, RunFromTwoWithTheLowestFreeFirstAndAtMostTwenty) {
    Pty pty;
    PortHost host(pty.path());
    std::vector<std::uint16_t> handles;
    for (int i = 0; i < 20; ++i) {
        handles.push_back(host.port.ArmDataTrigger(std::to_string(100 + i), false));
    }
    // The distinct texts "100" to "119" get the handles 2 to 21.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(handles[i], 2 + i);
    }
    EXPECT_THROW(host.port.ArmDataTrigger("one more", false), port::ENoMoreTriggers);
    // Freed in the order 7, 4 but given out again as 4, 7: the number decides, not how long a
    // handle has been free. Disarming 4 twice must not make it available twice, or "b" could get
    // it too.
    host.port.DisarmTrigger(7);
    host.port.DisarmTrigger(4);
    host.port.DisarmTrigger(4);   // not armed any more: ignored
    host.port.DisarmTrigger(0);   // never a handle: ignored
    host.port.DisarmTrigger(99);  // ignored
    EXPECT_EQ(host.port.ArmDataTrigger("a", false), 4);
    EXPECT_EQ(host.port.ArmDataTrigger("b", false), 7);
}

TEST(TriggerHandles, DataOfMoreThan21BytesIsRefused) {
    Pty pty;
    PortHost host(pty.path());
    try {
        host.port.ArmDataTrigger(std::string(22, 'z'), false);
        FAIL() << "armed 22 bytes";
    } catch (const port::ETriggerTooLong& error) {
        EXPECT_STREQ(error.what(), "Data trigger too long");
    }
    // 21 bytes still fit, and handle 2 shows that the refused call used none up.
    EXPECT_EQ(host.port.ArmDataTrigger(std::string(21, 'z'), false), 2);
}

TEST(Triggers, AnOccurrenceSplitOverTwoArrivalsCountsOnce) {
    Pty pty;
    PortHost host(pty.path());
    // The s suffix keeps the zero byte; as a plain C string the trigger would end after 01 03.
    const auto handle = host.port.ArmDataTrigger("\x01\x03\x00\x0A"s, false);
    Arrive(host, pty, "\x01\x03"s);
    Arrive(host, pty, "\x00\x0A!"s);
    // The match completes in the second arrival, so its event precedes the avail for 00 0A
    // although 01 03 were already read.
    EXPECT_EQ(host.events, (std::vector<Delivered>{Avail(2, "\x01\x03"s), Data(handle),
                                                   Avail(3, "\x00\x0A!"s)}));
}

TEST(Triggers, WithinOneArrivalTheTriggerComesBetweenTheBytesBeforeAndAfterIt) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("XY", false);
    Arrive(host, pty, "abXYcdXYe");
    // The nine bytes are announced as 2 + 4 + 3: an avail stops short of an occurrence, and the
    // matched bytes come with the avail that follows the trigger.
    EXPECT_EQ(host.events, (std::vector<Delivered>{Avail(2, "ab"), Data(handle), Avail(4, "XYcd"),
                                                   Data(handle), Avail(3, "XYe")}));
}

TEST(Triggers, AnOccurrenceAtTheStartOfAnArrivalHasNoAvailBeforeIt) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("XY", false);
    Arrive(host, pty, "XYtail");
    EXPECT_EQ(host.events, (std::vector<Delivered>{Data(handle), Avail(6, "XYtail")}));
}

TEST(Triggers, BytesLeftUnreadBeforeAnArrivalStartingWithAnOccurrenceComeAfterTheTrigger) {
    Pty pty;
    PortHost host(pty.path());
    bool first = true;
    // The first call reads nothing and leaves "old" waiting; later calls read all that is offered.
    host.readHowMany = [&](std::uint16_t count) -> std::size_t {
        return std::exchange(first, false) ? 0 : count;
    };
    const auto handle = host.port.ArmDataTrigger("XY", false);
    pty.Write("old");
    ASSERT_TRUE(host.PumpUntil([&] { return !host.events.empty(); }));
    Arrive(host, pty, "XYnew");
    // No new byte precedes XY, so there is no second avail for "old" ahead of the trigger; the 3
    // old and 5 new bytes are then announced as 8.
    EXPECT_EQ(host.events,
              (std::vector<Delivered>{Avail(3, ""), Data(handle), Avail(8, "oldXYnew")}));
}

TEST(Triggers, OccurrencesDoNotOverlap) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("aa", false);
    Arrive(host, pty, "aaaaa");
    // Matches start at offsets 0 and 2, and the fifth a is left over. Overlapping matches would
    // start at 0, 1, 2 and 3.
    EXPECT_EQ(host.events, (std::vector<Delivered>{Data(handle), Avail(2, "aa"), Data(handle),
                                                   Avail(3, "aaa")}));
}

TEST(Triggers, IgnoreCaseComparesWindows1252UpperCase) {
    Pty pty;
    PortHost host(pty.path());
    const auto folded = host.port.ArmDataTrigger("at\xE9"s, true);  // a t e-acute
    const auto exact = host.port.ArmDataTrigger("at", false);
    Arrive(host, pty, "AT\xC9"s);  // A T E-acute
    Arrive(host, pty, "aT\xE9"s);
    const std::vector<Delivered> expected = {Data(folded), Avail(3, "AT\xC9"s), Data(folded),
                                             Avail(3, "aT\xE9"s)};
    EXPECT_EQ(host.events, expected);
    Arrive(host, pty, "at");
    // The folded trigger has matched two of its three bytes here, so the exact one fires alone;
    // its event follows the four compared above.
    EXPECT_EQ(host.events.at(4), Data(exact));
}

TEST(Triggers, FlushReceiveResetsPartialMatches) {
    Pty pty;
    PortHost host(pty.path());
    const auto handle = host.port.ArmDataTrigger("ABCD", false);
    Arrive(host, pty, "AB");
    // Without the reset, the CD that follows would complete the AB already seen. The trigger
    // itself stays armed, as the whole ABCD shows.
    host.port.FlushReceive();
    Arrive(host, pty, "CD");
    Arrive(host, pty, "ABCD");
    EXPECT_EQ(host.events, (std::vector<Delivered>{Avail(2, "AB"), Avail(2, "CD"), Data(handle),
                                                   Avail(4, "ABCD")}));
}

TEST(Triggers, SurviveCloseAndReopenWithTheirHandles) {
    Pty pty;
    PortHost host(pty.path());
    const auto first = host.port.ArmDataTrigger("one", false);
    const auto second = host.port.ArmDataTrigger("two", false);
    host.port.DisarmTrigger(first);
    host.port.SetOpen(false);
    // Arming needs an open port; disarming a closed one does nothing at all.
    EXPECT_THROW(host.port.ArmDataTrigger("x", false), port::EBadHandle);
    // Ignored because the port is closed, which is why "two" still fires after reopening.
    host.port.DisarmTrigger(second);
    host.port.SetOpen(true);
    Arrive(host, pty, "two");
    EXPECT_EQ(host.events, (std::vector<Delivered>{Data(second), Avail(3, "two")}));
    EXPECT_EQ(host.port.ArmDataTrigger("new", false), first);
}

TEST(Triggers, MatchBytesThatNoHandlerReads) {
    Pty pty;
    PortHost host(pty.path());
    // With nothing read, AllRead never grows, so the waits below count events.
    host.readHowMany = [](std::uint16_t) -> std::size_t { return 0; };
    const auto handle = host.port.ArmDataTrigger("ok", false);
    pty.Write("o");
    ASSERT_TRUE(host.PumpUntil([&] { return host.events.size() >= 1; }));
    pty.Write("k");
    ASSERT_TRUE(host.PumpUntil([&] { return host.events.size() >= 3; }));
    // Matching goes by bytes as they arrive, read or not. The counts 1 and 2 include what is still
    // unread.
    EXPECT_EQ(host.events, (std::vector<Delivered>{Avail(1, ""), Data(handle), Avail(2, "")}));
}

}  // namespace
