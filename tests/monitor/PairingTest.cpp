// Requests paired with their replies from cut frames: a table of bus traffic and what each
// frame is, with the judge's verdicts and the reply times.

#include "monitor/Pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "modbus/ModbusBytes.h"
#include "monitor/Tally.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;
using monitor::Role;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Kind = monitor::CutFrame::Kind;

// Plays invented cut frames through the pairing, with stamps computed from startMs, so no test
// waits on a real clock. Pair turns a list of these into the Seen entries the pairing emits; the
// table test holds them against each case's expected list, and the tally test feeds them on to the
// unit counts. Frames must be listed in time order, because Pair lets the reply timeout run out
// between one frame and the next.
struct Traffic {
    Kind kind;
    Bytes bytes;
    int startMs;  // when its first byte began; each frame lasts 1 ms
};

// One entry is expected per Seen, not per frame: a request left unanswered appears twice, first as
// it goes out and again with "no reply".
struct Shown {
    Role role;
    std::string verdict;  // of the exchange it closes; "" none
    int replyUs = -1;     // its reply time; -1 none
};

struct Case {
    const char* name;
    std::vector<Traffic> traffic;
    std::vector<Shown> shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kRead = Frame("01 03 00 00 00 02");
const Bytes kReadReply = Frame("01 03 04 00 01 00 02");
// A write of one register is answered by the same bytes, so only the order of the frames tells
// request from reply.
const Bytes kWrite = Frame("02 06 00 10 12 34");
const Bytes kBroadcast = Frame("00 06 00 10 12 34");
// Function 83 is 03 with its high bit set, the Modbus mark of an exception; 02 is the exception
// code.
const Bytes kException = Frame("01 83 02");

std::vector<Case> Cases() {
    Bytes garbled = kReadReply;
    // Byte 4 is the low byte of the first register, 01 turned to 00; unit, function and byte count
    // stay intact, so the frame can still be matched to its request.
    garbled[4] ^= 0x01;
    return {
        {"RequestAndReply",
         {{Kind::frame, kRead, 0}, {Kind::frame, kReadReply, 5}},
         {{Role::request, ""}, {Role::reply, "CRC ok", 4000}}},
        {"WriteAnsweredByItsCopy",
         {{Kind::frame, kWrite, 0}, {Kind::frame, kWrite, 3}},
         {{Role::request, ""}, {Role::reply, "CRC ok", 2000}}},
        {"Exception",
         {{Kind::frame, kRead, 0}, {Kind::frame, kException, 10}},
         {{Role::request, ""}, {Role::reply, "exception 02 (illegal data address)", 9000}}},
        {"ReplyWithBadCrc",
         {{Kind::frame, kRead, 0}, {Kind::crcBad, garbled, 5}},
         {{Role::request, ""}, {Role::reply, "CRC bad", 4000}}},
        {"NoReplyBeforeTheNextRequest",
         {{Kind::frame, kRead, 0}, {Kind::frame, kWrite, 50}, {Kind::frame, kWrite, 55}},
         {{Role::request, ""},
          {Role::request, "no reply"},
          {Role::request, ""},
          {Role::reply, "CRC ok", 4000}}},
        {"NoReplyWithinTheTimeout",
         {{Kind::frame, kRead, 0}, {Kind::frame, kReadReply, 300}},
         {{Role::request, ""}, {Role::request, "no reply"}, {Role::unpaired, ""}}},
        {"Broadcast",
         {{Kind::frame, kBroadcast, 0}, {Kind::frame, kRead, 20}, {Kind::frame, kReadReply, 25}},
         {{Role::broadcast, "broadcast"}, {Role::request, ""}, {Role::reply, "CRC ok", 4000}}},
        {"AReplyFromAnotherUnitIsUnpaired",
         {{Kind::frame, kRead, 0}, {Kind::frame, Frame("05 03 04 00 01 00 02"), 5}},
         {{Role::request, ""}, {Role::unpaired, ""}, {Role::request, "no reply"}}},
        {"NoiseStandsApart",
         {{Kind::frame, kRead, 0}, {Kind::noise, Hex("FF 00"), 2}, {Kind::frame, kReadReply, 5}},
         {{Role::request, ""}, {Role::noise, ""}, {Role::reply, "CRC ok", 4000}}},
        {"TheEndLeavesNoRequestOpen",
         {{Kind::frame, kRead, 0}},
         {{Role::request, ""}, {Role::request, "no reply"}}},
    };
}

// A reply time runs from the end of the request to the start of the reply: a request at 0 ends at
// 1 ms, so a reply at 5 gives 4000 us.
std::vector<monitor::Seen> Pair(const std::vector<Traffic>& traffic) {
    monitor::Pairing pairing(milliseconds(100));
    std::vector<monitor::Seen> seen;
    const auto zero = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const auto& one : traffic) {
        monitor::CutFrame frame;
        frame.kind = one.kind;
        frame.bytes = one.bytes;
        frame.first.steady = zero + milliseconds(one.startMs);
        frame.last.steady = frame.first.steady + milliseconds(1);
        // Time passes only here. Each Quiet call must move the deadline on, or the loop would not
        // end. With a request at 0 and the next frame at 300, the 100 ms timeout is reported
        // before that frame is added.
        while (pairing.Deadline() < frame.first.steady) {
            pairing.Quiet(pairing.Deadline() + microseconds(1), seen);
        }
        pairing.Add(frame, 0, seen);
    }
    // Closes a request that is still open when the traffic ends, which no later frame would do.
    pairing.Finish(seen);
    return seen;
}

class PairingCase : public testing::TestWithParam<Case> {};

TEST_P(PairingCase, ShowsEachFrameWithItsRoleAndEachExchangeWithItsVerdict) {
    const Case& c = GetParam();
    const auto seen = Pair(c.traffic);
    // Stops here on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(seen.size(), c.shown.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("seen " + std::to_string(i));
        EXPECT_EQ(seen[i].role, c.shown[i].role);
        EXPECT_EQ(seen[i].exchange ? seen[i].exchange->verdict : "", c.shown[i].verdict);
        // The bare count is compared with replyUs, so the reply time has to be held in
        // microseconds.
        const int replyUs = seen[i].exchange && seen[i].exchange->replyTime
                                ? static_cast<int>(seen[i].exchange->replyTime->count())
                                : -1;
        EXPECT_EQ(replyUs, c.shown[i].replyUs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PairingCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Tally, CountsEachUnitAndItsReplyTimes) {
    std::vector<Traffic> traffic;
    // Unit 1: 100 replies after 1 to 100 ms, then an exception, then one with no reply.
    for (int i = 1; i <= 100; ++i) {
        traffic.push_back({Kind::frame, kRead, i * 1000});
        // The request ends at i * 1000 + 1, so the gap is exactly i ms. At i = 100 it equals the
        // timeout given in Pair and must still count as a reply.
        traffic.push_back({Kind::frame, kReadReply, i * 1000 + 1 + i});
    }
    traffic.push_back({Kind::frame, kRead, 200'000});
    traffic.push_back({Kind::frame, kException, 200'010});
    // Goes to unit 2 and gets no answer; the broadcast a second later lets its timeout run out.
    traffic.push_back({Kind::frame, kWrite, 201'000});
    traffic.push_back({Kind::frame, kBroadcast, 202'000});
    monitor::Tally tally;
    for (const auto& seen : Pair(traffic)) {
        tally.Add(seen);
    }
    const auto units = tally.Units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].first, 0);
    EXPECT_EQ(units[0].second->requests, 1u);
    const monitor::UnitTally& one = *units[1].second;
    EXPECT_EQ(units[1].first, 1);
    EXPECT_EQ(one.requests, 101u);
    // An exception counts as a reply too: 100 plain ones and 1 exception.
    EXPECT_EQ(one.replies, 101u);
    EXPECT_EQ(one.exceptions, 1u);
    EXPECT_EQ(one.noReplies, 0u);
    EXPECT_EQ(one.times.Min(), milliseconds(1));
    EXPECT_EQ(one.times.Max(), milliseconds(100));
    // The 51st of 101 times is 50 ms (the exception's 9 ms among them); to 1 %.
    EXPECT_NEAR(static_cast<double>(one.times.At(0.5).count()), 50'000.0, 500.0);
    // The 96th of 101 times is 95 ms, as the second 9 ms shifts the later ones by one place.
    EXPECT_NEAR(static_cast<double>(one.times.At(0.95).count()), 95'000.0, 950.0);
    EXPECT_EQ(units[2].second->noReplies, 1u);
    // 101 exchanges of unit 1, the unanswered write and the broadcast.
    EXPECT_EQ(tally.Exchanges(), 103u);
    EXPECT_EQ(tally.Failed(), 2u);  // the exception and the write with no reply
}

}  // namespace
