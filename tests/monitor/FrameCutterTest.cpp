// The cutter on reads stamped as a line would bring them: a table of bus traffic, each read with
// the silence before it, and the frames it must give.

#include "monitor/FrameCutter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modbus/ModbusBytes.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;
using Kind = monitor::CutFrame::Kind;
using std::chrono::microseconds;

// With the start bit, 8 data bits, no parity and 2 stop bits, a character takes 11 bits on the
// wire; the times in the tests below rest on that.
line::Settings At(int baud) {
    return {baud, line::pNone, 8, 2, {}};
}

// One read: its bytes, and the silence before its first byte in characters.
struct ReadStep {
    Bytes bytes;
    // Fractional, so that a gap can sit just past a limit, such as 3.6 characters against 3.5.
    double quietBefore = 0;
};

// Each byte a read of its own, one character apart; quietBefore before the first.
std::vector<ReadStep> ByteByByte(const Bytes& bytes, double quietBefore) {
    std::vector<ReadStep> steps;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        steps.push_back({{bytes[i]}, i == 0 ? quietBefore : 0});
    }
    return steps;
}

// Lays the parts end to end with no silence between them, so that one read can hold several
// frames.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Flips one bit in a copy, which the CRC is sure to catch; the length and the shared constants
// stay as they were. The position must lie within the bytes.
Bytes Garbled(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x10;
    return bytes;
}

// The gap is compared as present or absent, not by its length.
struct Expected {
    Kind kind;
    Bytes bytes;
    bool innerGap = false;
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
    const char* name;
    int baud;
    std::vector<ReadStep> reads;
    std::vector<Expected> frames;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kRequest = Frame("01 03 00 00 00 0A");
// The byte count 14 is hex for 20, ten registers of two bytes, which makes 3 + 20 + 2 = 25 bytes
// in all.
const Bytes kReply = Frame("01 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A");
const Bytes kWrites = Frame("11 10 00 01 00 02 04 00 0A 01 02");
const Bytes kWritesReply = Frame("11 10 00 01 00 02");
// An exception reply sets the high bit of the function it answers, 03 becoming 83, and carries one
// code byte.
const Bytes kException = Frame("01 83 02");
// Unit 0 addresses all the devices on the bus, and none of them replies.
const Bytes kBroadcast = Frame("00 06 00 10 12 34");
const Bytes kIdentify = Frame("01 2B 0E 01 00");  // a function whose length structure leaves open

// Runs the reads through a cutter with stamps of a clock of its own, then a long quiet.
std::vector<monitor::CutFrame> Cut(int baud, const std::vector<ReadStep>& reads) {
    const auto timing = monitor::FrameCutter::Timing::For(At(baud));
    monitor::FrameCutter cutter(timing);
    std::vector<monitor::CutFrame> out;
    auto end = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto wallStart = std::chrono::system_clock::now();
    for (const auto& read : reads) {
        // The silence is cut down to whole microseconds: 3.6 characters of 572 at 19200 baud
        // become 2059.
        const auto quiet = microseconds(static_cast<std::int64_t>(
            read.quietBefore * static_cast<double>(timing.character.count())));
        const auto start = end + quiet;
        // Deadlines the host would have met while the line was quiet.
        while (cutter.Deadline() < start) {
            cutter.Quiet(cutter.Deadline(), out);
        }
        end = start + static_cast<std::int64_t>(read.bytes.size()) * timing.character;
        // The wall clock moves in step with the steady one; its offset from real time doesn't
        // matter here.
        const wire::Stamp stamp{end, wallStart + (end - std::chrono::steady_clock::time_point{})};
        cutter.Read(read.bytes, stamp, out);
    }
    // A deadline of max means that nothing is waiting. Running the deadlines out, instead of
    // calling Finish, tests that silence by itself brings out the last frame.
    while (cutter.Deadline() != std::chrono::steady_clock::time_point::max()) {
        cutter.Quiet(cutter.Deadline(), out);
    }
    return out;
}

// Takes the first list by value and extends that copy, so calls can be nested to chain three
// stretches of traffic.
std::vector<ReadStep> Then(std::vector<ReadStep> a, const std::vector<ReadStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> Cases() {
    const Bytes noise = Hex("FF 00 55");
    // Longer than the 256 bytes a frame may have, so it must come out as 256 and 44.
    const Bytes zeros(300, 0x00);
    // Three bytes stop short of the request's CRC, so neither part is a frame by itself.
    const Bytes head(kRequest.begin(), kRequest.begin() + 3);
    const Bytes rest(kRequest.begin() + 3, kRequest.end());
    // At 9600 baud a character takes 1145 microseconds. A gap of 2 characters, 2290, lies between
    // the inner limit of 1718 and the end limit of 4010, so the frame stays whole and the gap is
    // reported. The 14 characters between head and rest pass the end limit, yet the frame still
    // comes out whole with its gap marked. At 115200 a character takes 95, so 22 characters make
    // 2090, past the 1750 that ends a frame, while 11 make 1045 and don't.
    return {
        {"ByteByByteWithGaps",
         9600,
         Then(ByteByByte(kRequest, 10), ByteByByte(kReply, 5)),
         {{Kind::frame, kRequest}, {Kind::frame, kReply}}},
        {"OneBatchNoGaps",
         9600,
         {{Join({kRequest, kReply}), 10}},
         {{Kind::frame, kRequest}, {Kind::frame, kReply}}},
        {"BackToBackAtTheLeastGap",
         19200,
         Then(ByteByByte(kRequest, 10), ByteByByte(kRequest, 3.6)),
         {{Kind::frame, kRequest}, {Kind::frame, kRequest}}},
        {"ABatchBoundaryInsideAFrameIsNoEnd",
         9600,
         {{head, 10}, {rest, 14}, {kReply, 4}},
         {{Kind::frame, kRequest, true}, {Kind::frame, kReply}}},
        {"AGapInsideAFrameWhoseCrcHoldsIsReported",
         9600,
         Then(ByteByByte(head, 10), ByteByByte(rest, 2)),
         {{Kind::frame, kRequest, true}}},
        {"BadCrcBetweenGaps",
         9600,
         Then(ByteByByte(Garbled(kRequest, 7), 10), ByteByByte(kReply, 5)),
         {{Kind::crcBad, Garbled(kRequest, 7)}, {Kind::frame, kReply}}},
        {"NoiseBetweenGaps",
         9600,
         Then(Then(ByteByByte(kRequest, 10), ByteByByte(noise, 5)), ByteByByte(kReply, 5)),
         {{Kind::frame, kRequest}, {Kind::noise, noise}, {Kind::frame, kReply}}},
        {"NoiseInsideABatch",
         9600,
         {{Join({kRequest, noise, kReply}), 10}},
         {{Kind::frame, kRequest}, {Kind::noise, noise}, {Kind::frame, kReply}}},
        {"AGarbledFrameInABatchIsNoiseUpToTheNextFrame",
         9600,
         {{Join({Garbled(kRequest, 4), kReply}), 10}},
         {{Kind::noise, Garbled(kRequest, 4)}, {Kind::frame, kReply}}},
        {"AFunctionOfNoFixedLengthIsCutByItsGap",
         9600,
         Then(ByteByByte(kIdentify, 10), ByteByByte(kRequest, 4)),
         {{Kind::frame, kIdentify}, {Kind::frame, kRequest}}},
        {"ExceptionAndBroadcast",
         9600,
         Then(Then(ByteByByte(kRequest, 10), ByteByByte(kException, 4)), ByteByByte(kBroadcast, 4)),
         {{Kind::frame, kRequest}, {Kind::frame, kException}, {Kind::frame, kBroadcast}}},
        {"WriteOfManyAndItsReply",
         9600,
         {{Join({kWrites, kWritesReply}), 10}},
         {{Kind::frame, kWrites}, {Kind::frame, kWritesReply}}},
        {"AboveNineteenKiloBaudTwoMillisecondsEndAFrame",
         115200,
         Then(ByteByByte(kIdentify, 100), ByteByByte(kIdentify, 22)),
         {{Kind::frame, kIdentify}, {Kind::frame, kIdentify}}},
        // 11 characters is a gap at 9600 but not above 19200, where 1.75 ms is the least.
        {"AboveNineteenKiloBaudElevenCharactersAreNoGap",
         115200,
         Then(ByteByByte(kIdentify, 100), ByteByByte(kIdentify, 11)),
         {{Kind::noise, kIdentify}, {Kind::frame, kIdentify}}},
        {"LongerThanTheProtocolAllowsIsNoise",
         9600,
         {{zeros, 10}},
         {{Kind::noise, Bytes(256, 0x00)}, {Kind::noise, Bytes(44, 0x00)}}},
        {"JoiningMidFrame",
         9600,
         Then({{rest, 0}}, ByteByByte(kReply, 5)),
         {{Kind::noise, rest}, {Kind::frame, kReply}}},
    };
}

class FrameCutterCase : public testing::TestWithParam<Case> {};

TEST_P(FrameCutterCase, GivesTheFramesOfTheLine) {
    const Case& c = GetParam();
    const auto frames = Cut(c.baud, c.reads);
    // Stops on a wrong count, since the loop indexes the expected frames by the position of the
    // given ones.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(frames[i].kind, c.frames[i].kind);
        EXPECT_EQ(frames[i].bytes, c.frames[i].bytes);
        EXPECT_EQ(frames[i].innerGap.count() > 0, c.frames[i].innerGap);
    }
}

// Names each run after its row, as in
// Table/FrameCutterCase.GivesTheFramesOfTheLine/JoiningMidFrame, so that one row can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, FrameCutterCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Reads are stamped at their end, so the start must be worked back: the first read ends 3
// characters after t0 and holds 3 bytes, which puts the first byte at t0.
TEST(FrameCutter, StampsAFrameFromItsFirstByteToItsLast) {
    const auto timing = monitor::FrameCutter::Timing::For(At(9600));
    monitor::FrameCutter cutter(timing);
    std::vector<monitor::CutFrame> out;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto wall0 = std::chrono::system_clock::now();
    // Two reads: three bytes, then after a gap of 20 characters the other five.
    const auto firstEnd = t0 + 3 * timing.character;
    cutter.Read(std::span(kRequest).first(3), {firstEnd, wall0 + 3 * timing.character}, out);
    EXPECT_TRUE(out.empty());
    // The extra microsecond puts the deadline just past the limit, at 4011 after the last byte for
    // 9600 baud.
    EXPECT_EQ(cutter.Deadline(), firstEnd + timing.endQuiet + microseconds(1));
    // 20 characters of silence and 5 of data. The gap expected below is what remains of the 25
    // after the read's own bytes are taken off.
    const auto secondEnd = firstEnd + 25 * timing.character;
    cutter.Read(std::span(kRequest).subspan(3), {secondEnd, wall0 + 28 * timing.character}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first.steady, t0);
    EXPECT_EQ(out[0].first.wall, wall0);
    EXPECT_EQ(out[0].last.steady, secondEnd);
    EXPECT_EQ(out[0].innerGap, 20 * timing.character);
    // Once the frame is given nothing is held, so there is no deadline to wait for.
    EXPECT_EQ(cutter.Deadline(), std::chrono::steady_clock::time_point::max());
}

// At 9600 baud 11 bits take 1145.83 microseconds, 3.5 characters 4010.42 and 1.5 characters
// 1718.75; the expected values drop the fraction. At 115200 3.5 characters would be a mere 334, so
// fixed spells of 1750 and 750 apply instead.
TEST(FrameCutter, QuietSpellsFollowTheRate) {
    const auto slow = monitor::FrameCutter::Timing::For(At(9600));
    EXPECT_EQ(slow.character, microseconds(1145));  // 11 bits
    EXPECT_EQ(slow.endQuiet, microseconds(4010));
    EXPECT_EQ(slow.innerQuiet, microseconds(1718));
    const auto fast = monitor::FrameCutter::Timing::For(At(115200));
    EXPECT_EQ(fast.endQuiet, microseconds(1750));
    EXPECT_EQ(fast.innerQuiet, microseconds(750));
    EXPECT_GT(fast.holdFor, microseconds(16000));  // beyond an adapter's latency timer
}

// The blocks follow each other without silence, so no gap ever helps the cutter to let go of
// bytes; its length limit has to do it.
TEST(FrameCutter, HoldsAFixedAmountUnderEndlessNoise) {
    const auto timing = monitor::FrameCutter::Timing::For(At(1'000'000));
    monitor::FrameCutter cutter(timing);
    std::vector<monitor::CutFrame> out;
    const Bytes block(4096, 0x55);
    auto end = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::size_t fed = 0;
    std::size_t given = 0;
    // An hour of noise at a megabaud, all at once: 10 bits a byte, 360 MB.
    const std::size_t hour = 3600u * 100'000u;
    while (fed < hour) {
        end += static_cast<std::int64_t>(block.size()) * timing.character;
        cutter.Read(block, {end, std::chrono::system_clock::now()}, out);
        fed += block.size();
        for (const auto& frame : out) {
            ASSERT_EQ(frame.kind, Kind::noise);
            ASSERT_LE(frame.bytes.size(), 256u);
            given += frame.bytes.size();
        }
        out.clear();
        // What is fed but not yet given stays within 4096 + 512 = 4608 bytes after each block,
        // however long the noise lasts. A buffer that grew with the input would fail here.
        ASSERT_LE(fed - given, block.size() + 2 * 256u);
    }
    cutter.Finish(out);
    for (const auto& frame : out) {
        given += frame.bytes.size();
    }
    // No byte is lost or given twice. The total is held against what was fed, not against the
    // hour, because whole blocks overshoot it: 87,891 blocks make 360,001,536 bytes.
    EXPECT_EQ(given, fed);
}

}  // namespace
