// The intake: a block it cannot keep is dropped with every match found in it, while the
// blocks and matches around it stay in their order.

#include <gtest/gtest.h>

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

}  // namespace
