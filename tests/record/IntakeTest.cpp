// The intake: a block it cannot keep is dropped with every match found in it, while the
// blocks and matches around it stay in their order; a block keeps the wire's stamps, but none
// falls before a batch already taken.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "record/Intake.h"

namespace {

using Kind = record::Crossing::Kind;

std::vector<Kind> Kinds(const record::Batch& batch) {
    std::vector<Kind> kinds;
    for (const record::Crossing& crossing : batch.crossings) {
        kinds.push_back(crossing.kind);
    }
    return kinds;
}

TEST(Intake, AnOverflowingBlockTakesItsMatchesWithIt) {
    record::Intake intake;
    const std::vector<std::uint8_t> small{0x01, 0x03};
    const std::vector<std::uint8_t> tooBig(record::Intake::MaxPendingBytes + 1, 0x55);

    intake.Crossed(port::PortTap::Kind::received, small, {});
    intake.Matched(1);
    intake.Crossed(port::PortTap::Kind::received, tooBig, {});
    intake.Matched(2);
    intake.Matched(3);
    intake.Crossed(port::PortTap::Kind::received, small, {});
    intake.Matched(4);

    record::Batch batch;
    intake.Take(batch);
    EXPECT_TRUE(batch.overflowed);
    EXPECT_EQ(Kinds(batch),
              (std::vector<Kind>{Kind::received, Kind::matched, Kind::received, Kind::matched}));
    ASSERT_EQ(batch.crossings.size(), 4U);
    EXPECT_EQ(batch.crossings[1].trigger, 1);
    EXPECT_EQ(batch.crossings[3].trigger, 4);
    EXPECT_EQ(batch.bytes.Size(), 2 * small.size());
}

TEST(Intake, ABlockKeepsTheWiresStampsButNoneFallsBeforeATake) {
    using namespace std::chrono_literals;
    record::Intake intake;
    const std::vector<std::uint8_t> bytes{0x01, 0x03};
    const auto wire = port::TapTime::Now();
    intake.Crossed(port::PortTap::Kind::written, bytes, {wire, wire.steady + 5ms, 7});
    record::Batch first;
    intake.Take(first);
    ASSERT_EQ(first.crossings.size(), 1U);
    EXPECT_EQ(first.crossings[0].at.steady, wire.steady);
    EXPECT_EQ(first.crossings[0].due, wire.steady + 5ms);
    EXPECT_EQ(first.crossings[0].block, 7U);

    // Stamped before that take, told after it: it counts from the take, as the take promised.
    intake.Crossed(port::PortTap::Kind::received, bytes, {wire, wire.steady, 0});
    record::Batch second;
    intake.Take(second);
    ASSERT_EQ(second.crossings.size(), 1U);
    EXPECT_EQ(second.crossings[0].at.steady, first.takenAt);
    EXPECT_EQ(second.crossings[0].due, first.takenAt);
    EXPECT_GT(second.crossings[0].at.wall, wire.wall);
}

}  // namespace
