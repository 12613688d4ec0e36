// The cutter on a real line: the test writes bus traffic into a pseudo-terminal's master at the
// line's pace (byte by byte, or in 16 ms batches as an adapter's latency timer hands them on) and
// the frames are cut from what the wire reads off the slave, with the wire's own stamps.

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modbus/ModbusBytes.h"
#include "monitor/FrameCutter.h"
#include "support/Pty.h"
#include "wire/Wire.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using modbustest::Hex;
using Clock = std::chrono::steady_clock;
using Kind = monitor::CutFrame::Kind;

// A frame (or noise) and the silence before it, in characters.
struct Burst {
    Bytes bytes;
    int quietBefore;
    bool noise = false;
};

std::vector<Burst> Traffic() {
    return {
        {Frame("01 03 00 00 00 02"), 10},
        {Frame("01 03 04 00 01 00 02"), 4},
        {Frame("02 06 00 10 12 34"), 12},
        {Frame("02 86 02"), 5},
        {Hex("FF 00 55 AA"), 8, true},
        {Frame("00 06 00 10 12 34"), 8},
        {Frame("11 10 00 01 00 02 04 00 0A 01 02"), 9},
        {Frame("11 10 00 01 00 02"), 4},
        {Frame("01 03 00 00 00 0A"), 10},
        {Frame("01 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A"), 4},
    };
}

// Plays the bus into the master: each byte due at its time on the line; batched, what is due
// goes out every 16 ms.
void PlayBus(const testsupport::Pty& pty, const std::vector<Burst>& traffic,
             std::chrono::microseconds character, bool batched) {
    struct Due {
        std::uint8_t byte;
        Clock::time_point at;
    };
    std::vector<Due> schedule;
    auto at = Clock::now() + std::chrono::milliseconds(20);
    for (const auto& burst : traffic) {
        at += burst.quietBefore * character;
        for (const auto byte : burst.bytes) {
            at += character;
            schedule.push_back({byte, at});
        }
    }
    const auto latency = std::chrono::milliseconds(16);
    std::size_t next = 0;
    while (next < schedule.size()) {
        std::string chunk;
        if (batched) {
            const auto tick = std::max(schedule[next].at, Clock::now()) + latency;
            std::this_thread::sleep_until(tick);
            while (next < schedule.size() && schedule[next].at <= tick) {
                chunk += static_cast<char>(schedule[next++].byte);
            }
        } else {
            std::this_thread::sleep_until(schedule[next].at);
            chunk += static_cast<char>(schedule[next++].byte);
        }
        pty.Write(chunk);
    }
}

// One read off the line: how many bytes, and when read() returned.
struct Read {
    std::size_t count;
    Clock::time_point stamp;
};

// Cuts what the wire reads until every byte played was read and decided, or 10 s passed.
std::vector<monitor::CutFrame> Listen(wire::Wire& wire, monitor::FrameCutter& cutter,
                                      std::size_t bytes, std::vector<Read>& reads) {
    std::vector<monitor::CutFrame> out;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    std::size_t read = 0;
    while ((read < bytes || cutter.Deadline() != Clock::time_point::max()) &&
           Clock::now() < giveUp) {
        const auto deadline = std::min(cutter.Deadline(), giveUp);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{wire.Descriptor(), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        wire.Take([&](const wire::Crossing& crossing) {
            if (crossing.kind == wire::Crossing::Kind::read) {
                cutter.Read(crossing.bytes, crossing.stamp, out);
                reads.push_back({crossing.bytes.size(), crossing.stamp.steady});
                read += crossing.bytes.size();
            }
        });
        cutter.Quiet(Clock::now(), out);
    }
    return out;
}

// Whether a read that went on with a burst came later after the one before than an adapter's
// latency timer allows. Then the machine held the bytes back (a loaded machine may delay the
// player or the wire's reader by tens of milliseconds), the line had a silence inside a frame,
// and cutting there is right: such a play shows nothing about the cutter.
bool HeldBack(const std::vector<Burst>& traffic, const std::vector<Read>& reads,
              std::chrono::microseconds allowed) {
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const auto& burst : traffic) {
        starts.push_back(at);
        at += burst.bytes.size();
    }
    at = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const bool within = !std::binary_search(starts.begin(), starts.end(), at);
        if (i > 0 && within && reads[i].stamp - reads[i - 1].stamp > allowed) {
            return true;
        }
        at += reads[i].count;
    }
    return false;
}

struct LineCase {
    int baud;
    bool batched;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.baud << (c.batched ? " batched" : " byte by byte");
}

// Plays the traffic once on a line of its own and cuts it; heldBack as HeldBack tells.
std::vector<monitor::CutFrame> PlayAndCut(const LineCase& c, const std::vector<Burst>& traffic,
                                          bool& heldBack) {
    testsupport::Pty pty;
    const wire::Settings settings{pty.path(), "", {c.baud, line::pNone, 8, 2, {}}};
    const auto line = wire::Wire::Open(settings);
    line->ReadAtOnce();
    monitor::FrameCutter cutter(monitor::FrameCutter::Timing::For(line->InForce()));

    std::thread bus([&] { PlayBus(pty, traffic, cutter.timing().character, c.batched); });
    std::size_t bytes = 0;
    for (const auto& burst : traffic) {
        bytes += burst.bytes.size();
    }
    std::vector<Read> reads;
    auto cut = Listen(*line, cutter, bytes, reads);
    bus.join();
    cutter.Finish(cut);
    heldBack = HeldBack(traffic, reads, cutter.timing().holdFor);
    return cut;
}

class LineCutting : public testing::TestWithParam<LineCase> {};

TEST_P(LineCutting, EveryFrameOfTheBusIsFoundWholeAndTheNoiseApart) {
    const auto traffic = Traffic();
    constexpr int kPlays = 8;
    bool heldBack = true;
    std::vector<monitor::CutFrame> cut;
    for (int play = 0; play < kPlays && heldBack; ++play) {
        cut = PlayAndCut(GetParam(), traffic, heldBack);
    }
    ASSERT_FALSE(heldBack) << "the machine held a frame's bytes back in each of " << kPlays
                           << " plays";

    // Frames in their order; noise only where noise went, whole, however it was split.
    std::size_t at = 0;
    for (const auto& burst : traffic) {
        Bytes noise;
        while (at < cut.size() && cut[at].kind == Kind::noise) {
            noise.insert(noise.end(), cut[at].bytes.begin(), cut[at].bytes.end());
            ++at;
        }
        if (burst.noise) {
            EXPECT_EQ(noise, burst.bytes);
            continue;
        }
        EXPECT_TRUE(noise.empty());
        ASSERT_LT(at, cut.size());
        EXPECT_EQ(cut[at].kind, Kind::frame);
        EXPECT_EQ(cut[at].bytes, burst.bytes);
        ++at;
    }
    EXPECT_EQ(at, cut.size());
}

INSTANTIATE_TEST_SUITE_P(Rates, LineCutting,
                         testing::Values(LineCase{9600, false}, LineCase{9600, true},
                                         LineCase{19200, false}, LineCase{19200, true},
                                         LineCase{115200, false}, LineCase{115200, true}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return std::to_string(info.param.baud) +
                                    (info.param.batched ? "Batched" : "ByteByByte");
                         });

}  // namespace
