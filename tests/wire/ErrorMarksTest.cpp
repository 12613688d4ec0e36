// Bytes a terminal's driver marks as received in error, read back plain with where the errors
// fell: as a unit over every kind of mark and every cut between reads, and over a real
// pseudo-terminal, whose line discipline doubles a real 0xFF but never marks an error.
#include "wire/ErrorMarks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "checksum/CRC16.h"
#include "support/Pty.h"
#include "wire/LineCalls.h"
#include "wire/SerialDevice.h"
#include "wire/TermiosMapping.h"
#include "wire/Wire.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One row of the table below. The reads go one after the other to the same ErrorMarks, so two
// entries in reads stand for a cut at that point. The errors index the joined plain bytes, not the
// marked input: 01 FF 00 41 02 has its error at 1, where 41 lands once the mark is gone.
struct MarkCase {
    const char* name;
    std::vector<Bytes> reads;           // as the driver gave them
    Bytes plain;                        // every read's plain bytes, joined
    std::vector<std::uint16_t> errors;  // their positions in error, in plain
};

class Unmarking : public testing::TestWithParam<MarkCase> {};

TEST_P(Unmarking, GivesThePlainBytesAndWhereTheErrorsFell) {
    const MarkCase& c = GetParam();
    // One ErrorMarks for the whole case: a mark cut by the end of a read is completed from what it
    // kept of that read.
    wire::ErrorMarks marks(4096);
    Bytes plain;
    std::vector<std::uint16_t> errors;
    // Each read is copied because Unmark leaves the plain bytes in the buffer it is given, and the
    // case is const.
    for (Bytes read : c.reads) {
        const std::size_t count = marks.Unmark(read);
        ASSERT_LE(count, read.size());
        // Errors() counts from the start of the present read, so the plain bytes of earlier reads
        // are added. This has to come before the insert below, which changes plain.size(). In
        // CutAfterTheZero the first read leaves one plain byte, and the second reports 0, which
        // becomes 1.
        for (const std::uint16_t at : marks.Errors()) {
            ASSERT_LT(at, count);
            errors.push_back(static_cast<std::uint16_t>(plain.size() + at));
        }
        plain.insert(plain.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(errors, c.errors);
}

// FF 00 X is byte X in error (a break is X = 00), FF FF is one real FF, and FF before anything
// else passes as it is. Pairing goes from the left: FF FF FF 00 07 is a real FF at 0, then 07 in
// error at 1. In CutInAnOddRun the third FF waits for the FF that opens the next read.
INSTANTIATE_TEST_SUITE_P(
    Marks, Unmarking,
    testing::Values(
        MarkCase{"NoMark", {{0x01, 0x03, 0x00}}, {0x01, 0x03, 0x00}, {}},
        MarkCase{"ErrorFirst", {{0xFF, 0x00, 0x41, 0x02}}, {0x41, 0x02}, {0}},
        MarkCase{"ErrorInside", {{0x01, 0xFF, 0x00, 0x41, 0x02}}, {0x01, 0x41, 0x02}, {1}},
        MarkCase{"ErrorLast", {{0x01, 0x02, 0xFF, 0x00, 0x41}}, {0x01, 0x02, 0x41}, {2}},
        MarkCase{"ErrorOnAnFF", {{0xFF, 0x00, 0xFF}}, {0xFF}, {0}},
        MarkCase{"Break", {{0x01, 0xFF, 0x00, 0x00, 0x02}}, {0x01, 0x00, 0x02}, {1}},
        MarkCase{"RealFF", {{0x01, 0xFF, 0xFF, 0x02}}, {0x01, 0xFF, 0x02}, {}},
        MarkCase{"RunOfRealFF", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {0xFF, 0xFF, 0xFF}, {}},
        MarkCase{"RealFFThenError", {{0xFF, 0xFF, 0xFF, 0x00, 0x07}}, {0xFF, 0x07}, {1}},
        MarkCase{"ErrorsBackToBack",
                 {{0xFF, 0x00, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF}},
                 {0x01, 0x00, 0xFF},
                 {0, 1, 2}},
        MarkCase{"CutAfterTheMark", {{0x01, 0xFF}, {0x00, 0x41, 0x02}}, {0x01, 0x41, 0x02}, {1}},
        MarkCase{"CutAfterTheZero", {{0x01, 0xFF, 0x00}, {0x41, 0x02}}, {0x01, 0x41, 0x02}, {1}},
        MarkCase{"CutInARealFF", {{0x01, 0xFF}, {0xFF, 0x02}}, {0x01, 0xFF, 0x02}, {}},
        MarkCase{"CutInAnOddRun", {{0xFF, 0xFF, 0xFF}, {0xFF, 0x05}}, {0xFF, 0xFF, 0x05}, {}},
        MarkCase{"MarkAloneInARead", {{0xFF}, {0x00}, {0x00}}, {0x00}, {0}},
        MarkCase{"StrayMarkPasses", {{0x01, 0xFF, 0x41}}, {0x01, 0xFF, 0x41}, {}}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// The first read ends inside a mark, so only 01 comes out. Without Reset the next 41 would
// complete that mark and count as an error, as it does in CutAfterTheZero.
TEST(Unmarking, AFlushDropsACutMark) {
    wire::ErrorMarks marks(16);
    Bytes first{0x01, 0xFF, 0x00};
    EXPECT_EQ(marks.Unmark(first), 1u);
    marks.Reset();
    Bytes second{0x41, 0x02};
    EXPECT_EQ(marks.Unmark(second), 2u);
    EXPECT_TRUE(marks.Errors().empty());
}

TEST(ErrorMarking, TheDriverIsAskedToMarkEveryErrorAndBreak) {
    termios t{};
    // Each of these would defeat the marking: IGNPAR and IGNBRK discard what should be marked,
    // ISTRIP cuts bytes to seven bits, and BRKINT turns a break into a flush and a signal. They
    // are set first to show that they get cleared.
    t.c_iflag = IGNPAR | ISTRIP | IGNBRK | BRKINT;
    ASSERT_FALSE(wire::MapLineSettings(t, {9600, line::pEven, 8, 1, {}}));
    wire::MarkErrors(t);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
    EXPECT_EQ(t.c_iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT), 0u);
}

// The premise of the unmarking: under PARMRK Linux's line discipline doubles a real 0xFF.
TEST(ErrorMarking, APseudoTerminalDoublesARealFFUnderMarking) {
    testsupport::Pty pty;
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    ::cfmakeraw(&t);
    // Set after cfmakeraw, which clears PARMRK.
    t.c_iflag |= INPCK | PARMRK;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &t), 0);
    pty.Write(std::string("\x01\xFF\x02", 3));
    std::string got;
    // The four bytes may come in several reads. If the FF were not doubled only three would come,
    // and the poll would time out and fail the test instead of hanging.
    while (got.size() < 4) {
        pollfd ready{pty.slave(), POLLIN, 0};
        ASSERT_GT(::poll(&ready, 1, 10'000), 0);
        char buffer[16];
        const ssize_t n = ::read(pty.slave(), buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, std::string("\x01\xFF\xFF\x02", 4));
}

// Appends the CRC low byte first, the order of Modbus RTU.
Bytes Framed(Bytes frame) {
    const std::uint16_t crc = checksum::Crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// Frames whose bytes or CRC hold 0xFF, alone and in runs, cross the marking line whole.
TEST(ErrorMarking, FramesHoldingFFCrossAMarkingLineWholeAndUnchanged) {
    testsupport::Pty pty;
    wire::Settings settings{pty.path(), "COM1", {19200, line::pNone, 8, 1, {}}, true};
    const auto wire = wire::Wire::Open(settings);
    // The settings belong to the terminal, not to a descriptor, so the slave's descriptor shows
    // what the wire set.
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
    EXPECT_EQ(t.c_iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT), 0u);

    // In the second frame FF FF 00 travels as FF FF FF FF 00. Pairing that slipped by one byte
    // would take the last FF 00 for the start of an error mark.
    std::vector<Bytes> frames{
        Framed({0x01, 0x03, 0x02, 0xFF, 0xFF}),
        Framed({0xFF, 0x06, 0x00, 0xFF, 0xFF, 0x00}),
        Framed({0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}),
    };
    // A frame whose CRC holds 0xFF.
    for (std::uint16_t value = 0;; ++value) {
        Bytes frame = Framed({0x02, 0x06, 0x00, 0x01, static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value)});
        if (frame[frame.size() - 1] == 0xFF || frame[frame.size() - 2] == 0xFF) {
            frames.push_back(frame);
            break;
        }
    }
    Bytes sent(4000, 0xFF);  // a run longer than one read of the wire, doubled
    for (const Bytes& frame : frames) {
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    pty.Write(std::string(sent.begin(), sent.end()));

    Bytes got;
    std::size_t errors = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop look at the deadline again, so lost bytes end in a failed
        // comparison and not in a hang.
        pollfd ready{wire->Descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        wire->Take([&](const wire::Crossing& crossing) {
            if (crossing.kind == wire::Crossing::Kind::read) {
                got.insert(got.end(), crossing.bytes.begin(), crossing.bytes.end());
                errors += crossing.errors.size();
            }
        });
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(errors, 0u);
}

// A serial driver's counters, over the pty's own calls, which have none.
class CountingDriver : public wire::LineCalls {
  public:
    mutable serial_icounter_struct counts{};

    // Only the counter request is answered from counts; every other request reaches the real
    // terminal, so the device can be opened on a pty.
    int Control(int fd, unsigned long request, void* argument) const override {
        if (request == TIOCGICOUNT) {
            *static_cast<serial_icounter_struct*>(argument) = counts;
            return 0;
        }
        return LineCalls::Control(fd, request, argument);
    }
};

TEST(ErrorMarking, OverrunsAreCountedFromTheOpeningWhereTheDriverCountsThem) {
    testsupport::Pty pty;
    const line::Settings line{9600, line::pNone, 8, 1, {}};
    CountingDriver driver;
    driver.counts.overrun = 7;  // before the opening: not this run's
    driver.counts.buf_overrun = 1;
    {
        const wire::SerialDevice device(pty.path(), "COM1", line, driver, true);
        EXPECT_EQ(device.Overruns(), 0u);
        // The total goes from 7 + 1 = 8 at the opening to 10 + 3 = 13, so 5 are reported; frame
        // has no part in it.
        driver.counts.overrun += 3;
        driver.counts.buf_overrun += 2;
        driver.counts.frame += 9;  // marked in the input, not lost
        EXPECT_EQ(device.Overruns(), 5u);
    }
    {
        // Without marking there is no count at all, even though this driver has one to give.
        const wire::SerialDevice unmarked(pty.path(), "COM1", line, driver, false);
        EXPECT_EQ(unmarked.Overruns(), std::nullopt);
    }
    // A pseudo-terminal counts none.
    wire::Settings settings{pty.path(), "COM1", line, true};
    const auto wire = wire::Wire::Open(settings);
    EXPECT_EQ(wire->Overruns(), std::nullopt);
}

}  // namespace
