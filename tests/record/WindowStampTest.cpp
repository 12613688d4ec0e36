// A reply window on the wire's stamps, fed to the recorder as the port's tap feeds the intake:
// it opens at the request's hand-off, counts from the time the request was due on the wire once
// it crossed, and a block read before the request was written is none of its reply.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "record/Intake.h"
#include "record/Recorder.h"

namespace {

using namespace std::chrono_literals;
using Tap = port::PortTap;

struct Summaries final : record::Sink {
    void Add(const record::Summary& summary) override { kept.push_back(summary); }
    std::vector<record::Summary> kept;
};

port::TapTime At(const port::TapTime& start, std::chrono::microseconds after) {
    return {start.steady + after, start.wall + after};
}

TEST(WindowStamps, ARequestsReplyTimeCountsFromWhenItWasDueOnTheWire) {
    record::Intake intake;
    record::Recorder recorder;
    Summaries summaries;
    recorder.AddSink(summaries);
    intake.Opened({"COM1", "/dev/ttyS9 (COM1)", "/dev/ttyS9", 9600, port::pNone, 8, 1, {}});
    const std::vector<std::uint8_t> request{0x01, 0x02};
    const std::vector<std::uint8_t> stray{0x0E};
    const std::vector<std::uint8_t> reply{0x06};

    const auto start = port::TapTime::Now();
    intake.Request(0);
    intake.Handed(Tap::Kind::written, 1, request, 2ms);
    // Read while the request still waited to go out: not its reply.
    intake.Crossed(Tap::Kind::received, stray, {At(start, 1ms), start.steady + 1ms, 0});
    // Written 300 ms after its hand-off, due 2 ms later; the reply 20 ms after that.
    const auto written = At(start, 300ms);
    intake.Crossed(Tap::Kind::written, request, {written, written.steady + 2ms, 1});
    intake.Crossed(Tap::Kind::received, reply, {At(start, 322ms), start.steady + 322ms, 0});
    record::Batch batch;
    intake.Take(batch);
    recorder.Take(batch);
    recorder.End();

    ASSERT_EQ(summaries.kept.size(), 1U);
    const record::Summary& summary = summaries.kept[0];
    EXPECT_EQ(summary.received, reply.size());
    ASSERT_TRUE(summary.replyTime);
    EXPECT_EQ(*summary.replyTime, std::chrono::microseconds(20ms));
    EXPECT_EQ(recorder.NextDeadline(), std::nullopt);
}

TEST(WindowStamps, AWindowCountsItsDeadlineFromTheDueTimeOnceTheRequestCrossed) {
    record::Intake intake;
    record::Recorder recorder;
    recorder.SetReplyTimeout(100ms);
    const std::vector<std::uint8_t> request{0x01, 0x02};
    const auto start = port::TapTime::Now();
    intake.Request(0);
    intake.Handed(Tap::Kind::written, 4, request, 2ms);
    record::Batch batch;
    intake.Take(batch);
    recorder.Take(batch);
    // Not crossed yet: the hand-off's bound.
    ASSERT_TRUE(recorder.NextDeadline());
    const auto handedBound = *recorder.NextDeadline();

    const auto written = At(start, 500ms);
    intake.Crossed(Tap::Kind::written, request, {written, written.steady + 2ms, 4});
    intake.Take(batch);
    recorder.Take(batch);
    ASSERT_TRUE(recorder.NextDeadline());
    EXPECT_EQ(*recorder.NextDeadline(), written.steady + 2ms + 100ms);
    EXPECT_GT(*recorder.NextDeadline(), handedBound);
}

}  // namespace
