// A reply of no fixed length is whole once the line has been quiet for 3.5 characters after a
// valid CRC: the window's deadline moves to exactly that, at the line's own settings.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "checksum/CRC16.h"
#include "record/Intake.h"
#include "record/Recorder.h"

namespace {

using namespace std::chrono_literals;
using Kind = port::PortTap::Kind;

std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = checksum::Crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

TEST(Quiet, AReplyOfNoFixedLengthClosesAfterThreeAndAHalfCharacters) {
    struct Line {
        std::int32_t baud;
        port::TParity parity;
        std::uint16_t stopBits;
        std::chrono::microseconds quiet;
    };
    // 3.5 characters of 1 + 8 + parity + stop bits, and never less than 2 ms.
    for (const Line line : {Line{9600, port::pNone, 2, 4010us}, Line{1200, port::pEven, 1, 32083us},
                            Line{115200, port::pNone, 1, 2000us}}) {
        SCOPED_TRACE(line.baud);
        record::Intake intake;
        record::Recorder recorder;
        recorder.SetReplyTimeout(std::chrono::hours(1));
        port::TapOpening opening;
        opening.portName = "COM1";
        opening.baud = line.baud;
        opening.parity = line.parity;
        opening.dataBits = 8;
        opening.stopBits = line.stopBits;
        intake.Opened(opening);

        const std::vector<std::uint8_t> request = Framed({0x01, 0x11});
        intake.Request(1);
        intake.Handed(Kind::written, 1, request, 2ms);
        const auto at = std::chrono::steady_clock::now();
        intake.Crossed(Kind::written, request, {{at, {}}, at + 2ms, 1});
        // Its reply stamped ahead, so that its quiet is not over when the batch is taken.
        const std::vector<std::uint8_t> reply = Framed({0x01, 0x11, 0x02, 0xAB, 0xFF});
        const auto replied = at + 10s;
        intake.Crossed(Kind::received, reply, {{replied, {}}, replied, 0});

        record::Batch batch;
        intake.Take(batch);
        recorder.Take(batch);
        ASSERT_TRUE(recorder.NextDeadline());
        EXPECT_EQ(*recorder.NextDeadline() - replied, std::chrono::nanoseconds(line.quiet));
    }
}

}  // namespace
