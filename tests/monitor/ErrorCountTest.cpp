// Bytes the driver received in error, as the wire tells them: held with the frame or the noise
// they fell in, shown on its line, and counted per port in the summary.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modbus/ModbusBytes.h"
#include "monitor/FrameCutter.h"
#include "monitor/MonitorView.h"
#include "monitor/Tally.h"

namespace {

using modbustest::Bytes;
using modbustest::Frame;
using Kind = monitor::CutFrame::Kind;

// Eight bytes with the CRC; the tests cut it after the third to spread it over two reads.
const Bytes kRequest = Frame("01 03 00 00 00 0A");

// One read as the driver would hand it over. The error positions start at 0 in this read, not in
// the frame, so a frame split over reads has its marks counted from a new start in the second.
struct Fed {
    Bytes bytes;
    std::vector<std::uint16_t> errors;  // positions in this read
    int quietBefore = 0;                // characters
};

// Feeds the reads to a new cutter and returns what it gives. Deadlines are not played here, so
// silence shows through the stamps alone.
std::vector<monitor::CutFrame> Cut(const std::vector<Fed>& reads) {
    const auto timing = monitor::FrameCutter::Timing::For({9600, line::pNone, 8, 2, {}});
    monitor::FrameCutter cutter(timing);
    std::vector<monitor::CutFrame> out;
    // An hour past the clock's zero leaves room for times counted back from a read's end.
    auto end = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const Fed& read : reads) {
        // A stamp marks the end of a read's last byte, so it moves on by the silence and by the
        // bytes themselves: 3 bytes after 20 quiet characters end 23 characters later.
        end += (read.quietBefore + static_cast<std::int64_t>(read.bytes.size())) * timing.character;
        cutter.Read(read.bytes, {end, std::chrono::system_clock::now()}, out, read.errors);
    }
    // Gives up what is still held; the lone break at the end of the list has no later read to push
    // it out.
    cutter.Finish(out);
    return out;
}

// The split request has its first byte marked in one read and position 4 of the next, which is
// byte 7 of the frame, the last of its CRC. Both must add up to 2 on the one frame.
TEST(ErrorCount, EachFrameAndNoiseHoldsTheErrorsThatFellInIt) {
    const Bytes head(kRequest.begin(), kRequest.begin() + 3);
    const Bytes tail(kRequest.begin() + 3, kRequest.end());
    const auto frames = Cut({
        {{0x55, 0x00, 0xAA}, {1, 2}, 0},  // noise, two of its bytes in error
        {kRequest, {}, 20},               // a clean frame
        {head, {0}, 20},                  // a frame cut across two reads, an error in each
        {tail, {4}, 0},
        {{0x00}, {0}, 20},  // a break alone
    });
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].kind, Kind::noise);
    EXPECT_EQ(frames[0].errors, 2u);
    EXPECT_EQ(frames[1].kind, Kind::frame);
    EXPECT_EQ(frames[1].errors, 0u);
    EXPECT_EQ(frames[2].bytes, kRequest);  // the CRC holds: the marks never changed a byte
    EXPECT_EQ(frames[2].errors, 2u);
    EXPECT_EQ(frames[3].kind, Kind::noise);
    EXPECT_EQ(frames[3].errors, 1u);
}

// Sets the error count by hand, with no cutter involved, so the view and the tally are tested
// apart from the cutting.
monitor::Seen Noise(int port, std::size_t errors) {
    monitor::Seen seen;
    seen.port = port;
    seen.role = monitor::Role::noise;
    seen.frame.kind = Kind::noise;
    seen.frame.bytes = {0x55, 0x00, 0xAA};
    seen.frame.errors = errors;
    return seen;
}

// The newline in the expected text pins the note to the end of the line, with "byte" for one and
// "bytes" for two. In JSON the closing brace pins the count as the last field.
TEST(ErrorCount, TheLineOfAFrameSaysHowManyOfItsBytesCameInError) {
    monitor::Seen request;
    request.role = monitor::Role::unpaired;
    request.frame.bytes = kRequest;
    request.frame.errors = 1;
    const std::vector<std::string> ports{"COM1"};
    std::string text;
    monitor::AppendSeen(request, ports, false, text);
    EXPECT_NE(text.find("CRC ok  1 byte in error\n"), std::string::npos) << text;
    std::string noise;
    monitor::AppendSeen(Noise(0, 2), ports, false, noise);
    EXPECT_NE(noise.find("55 00 AA  2 bytes in error\n"), std::string::npos) << noise;
    std::string json;
    monitor::AppendSeen(request, ports, true, json);
    EXPECT_NE(json.find(",\"errors\":1}"), std::string::npos) << json;
    std::string clean;
    // With no errors the note is left out in both forms. Both are appended to one string, so a
    // single search covers them.
    request.frame.errors = 0;
    monitor::AppendSeen(request, ports, false, clean);
    monitor::AppendSeen(request, ports, true, clean);
    EXPECT_EQ(clean.find("error"), std::string::npos) << clean;
}

// Counts add up by port index, 2 + 3 = 5 for port 0 and 1 for port 1, and the index picks the
// entry in the list of ports. A port without an overrun count gets no mention of overruns, which
// differs from reporting zero.
TEST(ErrorCount, TheSummaryCountsThemPerPortWithTheOverrunsWhereCounted) {
    monitor::Tally tally;
    tally.Add(Noise(0, 2));
    tally.Add(Noise(1, 1));
    tally.Add(Noise(0, 3));
    const std::vector<monitor::PortSummary> ports{{"COM1", std::nullopt}, {"COM2", 4}};
    std::string text;
    monitor::AppendSummary(tally, ports, false, text);
    EXPECT_NE(text.find("\nCOM1: 5 bytes received in error (framing, parity or break)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("\nCOM2: 1 bytes received in error (framing, parity or break), 4 overruns\n"),
        std::string::npos)
        << text;
    std::string json;
    monitor::AppendSummary(tally, ports, true, json);
    EXPECT_NE(json.find("{\"type\":\"port\",\"port\":\"COM1\",\"errors\":5}\n"), std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"type\":\"port\",\"port\":\"COM2\",\"errors\":1,\"overruns\":4}\n"),
              std::string::npos)
        << json;
}

}  // namespace
