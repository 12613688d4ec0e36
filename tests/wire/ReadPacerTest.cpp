// The pause after a read follows the stream's rate: the time a block takes to come, within the
// short and the full pause; a short one at the start of a stream, none after a large read.
#include "wire/ReadPacer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using wire::ReadPacer;

struct Stream {
    const char* name;
    std::size_t bytesPerRead;
    milliseconds every;
    bool large;
    milliseconds firstPause;   // after the first read
    milliseconds steadyPause;  // once a whole window was measured
};

TEST(ReadPacer, ThePauseFollowsTheRate) {
    const Stream streams[] = {
        {"115200 baud", 230, milliseconds(20), false, ReadPacer::ShortPause, ReadPacer::SlowPause},
        {"100,000 B/s", 400, milliseconds(4), false, ReadPacer::ShortPause, ReadPacer::SlowPause},
        {"300,000 B/s", 1200, milliseconds(4), false, ReadPacer::ShortPause, milliseconds(13)},
        {"1,000,000 B/s", 1000, milliseconds(1), false, ReadPacer::ShortPause,
         ReadPacer::ShortPause},
        {"large reads", 4095, milliseconds(20), true, milliseconds(0), milliseconds(0)},
    };
    for (const Stream& stream : streams) {
        ReadPacer pacer;
        auto now = ReadPacer::Clock::now();
        EXPECT_EQ(pacer.AfterRead(stream.bytesPerRead, stream.large, now), stream.firstPause)
            << stream.name;
        milliseconds pause{};
        for (int i = 0; i < 20; ++i) {
            now += stream.every;
            pause = pacer.AfterRead(stream.bytesPerRead, stream.large, now);
        }
        EXPECT_EQ(pause, stream.steadyPause) << stream.name;
    }
}

TEST(ReadPacer, AQuietSpellMakesTheRateUnknownAgain) {
    ReadPacer pacer;
    auto now = ReadPacer::Clock::now();
    for (int i = 0; i < 10; ++i) {
        pacer.AfterRead(100, false, now);
        now += milliseconds(20);
    }
    ASSERT_EQ(pacer.AfterRead(100, false, now), ReadPacer::SlowPause);
    // After a pause of a second a fast stream may be starting: only the short pause, so that
    // what piles up meanwhile stays small.
    now += milliseconds(1000);
    EXPECT_EQ(pacer.AfterRead(32, false, now), ReadPacer::ShortPause);
}

}  // namespace
