/*
 * Checks the conversion of line settings into termios fields and the reckoning of how long bytes
 * occupy the line. Each parameterised fixture takes its rows from a table below it, and the
 * functions under test work on plain values, so no device is opened. The mapping tests start from
 * the same cooked terminal, whose flags mostly contradict the expected result, so a mapping that
 * only adds bits fails. Refusals are told apart from successes by an optional text.
 */
#include "port/TermiosMapping.h"
#include "port/Transmitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using port::LineSettings;
using port::MapLineSettings;

// A cooked terminal as a freshly opened tty has it, flow control included.
termios Cooked() {
    termios t{};
    // IXANY is the one flow control bit not set here, so its check below guards against the
    // mapping adding it.
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | PARMRK | INPCK | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    // CS7 and PARENB have to be cleared, not just added to: on Linux, CS6 or-ed onto a left-over
    // CS7 reads as CS8, and a row without parity would keep PARENB.
    t.c_cflag = CS7 | PARENB | CRTSCTS | HUPCL;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // The opposite of what raw mode expects: with these values a read may return empty after half
    // a second.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

struct LineCase {
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    // The complete set expected under that mask, so a left-over bit fails as much as a missing
    // one.
    tcflag_t parityFlags;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

class LineSettingsReachTermios : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsReachTermios, AsRequestedInRawModeWithoutFlowControl) {
    const LineCase& c = GetParam();
    termios t = Cooked();
    // The optional holds the reason for a refusal; empty means the settings were mapped. The
    // checks below make sense only then.
    ASSERT_FALSE(MapLineSettings(t, c.settings).has_value());

    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on; the cooked terminal
    // has neither, so the mapping must set both.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    // Raw: no translation, stripping, parity marking, echo, line editing or signals.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    // A read waits for at least one byte, with no timer to end it early.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// The first five rows go through the five parities, the data sizes 5 to 8 and both stop bit
// counts; the rest add baud rates. With CMSPAR, PARODD selects mark parity and its absence space
// parity.
INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsReachTermios,
    ::testing::Values(LineCase{{9600, port::pNone, 8, 2}, B9600, CS8, 0, true},
                      LineCase{{115200, port::pOdd, 7, 1}, B115200, CS7, PARENB | PARODD, false},
                      LineCase{{57600, port::pEven, 6, 1}, B57600, CS6, PARENB, false},
                      LineCase{{300, port::pMark, 5, 2}, B300, CS5, PARENB | PARODD | CMSPAR, true},
                      LineCase{{1200, port::pSpace, 8, 1}, B1200, CS8, PARENB | CMSPAR, false},
                      LineCase{{2400, port::pNone, 8, 1}, B2400, CS8, 0, false},
                      LineCase{{4800, port::pNone, 8, 1}, B4800, CS8, 0, false},
                      LineCase{{19200, port::pNone, 8, 1}, B19200, CS8, 0, false},
                      LineCase{{38400, port::pNone, 8, 1}, B38400, CS8, 0, false}));

TEST(LineSettingsReachTermios, EveryRateOnOfferHasItsConstant) {
    // Runs over the list itself, so a rate added there without a termios constant fails here, with
    // the rate in the message.
    for (const std::int32_t rate : line::kRates) {
        termios t = Cooked();
        LineSettings settings;
        settings.baud = rate;
        EXPECT_FALSE(MapLineSettings(t, settings).has_value()) << rate;
    }
}

struct RefusedCase {
    LineSettings settings;
    const char* reason;
};

class UnsupportedLineSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnsupportedLineSettings, AreRefusedAndLeaveTermiosAlone) {
    termios t = Cooked();
    const termios before = t;
    const auto refusal = MapLineSettings(t, GetParam().settings);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, GetParam().reason);
    // Compares the whole structure, so a refusal over the stop bits must not leave a new speed or
    // data size behind.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

// Each row has one unsupported value among supported ones, so the reason can only come from that
// value.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsupportedLineSettings,
    ::testing::Values(RefusedCase{{14400, port::pNone, 8, 1}, "baud rate 14400 is not supported"},
                      RefusedCase{{9600, port::pNone, 9, 1}, "9 data bits are not supported"},
                      RefusedCase{{9600, port::pNone, 8, 3}, "3 stop bits are not supported"}));

// How long bytes take on the wire, and so how long closing lets them go out.
struct WireTimeCase {
    LineSettings settings;
    std::size_t bytes;
    std::chrono::microseconds onLine;
    std::chrono::milliseconds atClose;
};

class TimeOnTheWire : public ::testing::TestWithParam<WireTimeCase> {};

TEST_P(TimeOnTheWire, FollowsTheFrameAndBoundsTheClosing) {
    EXPECT_EQ(port::TimeOnLine(GetParam().settings, GetParam().bytes), GetParam().onLine);
    EXPECT_EQ(port::SendingTimeAtClose(GetParam().settings, GetParam().bytes), GetParam().atClose);
}

using std::chrono::microseconds;
using std::chrono::milliseconds;
// Time on the line is cut to whole microseconds, closing time rounded up to whole milliseconds. 8
// bytes of 11 bits at 9600 baud take 9166.67 us, so 9166; a quarter more and 20 ms make 31.46 ms,
// so 32. The bound applies to closing only: the 4096 byte row keeps its full 136 s on the line.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeOnTheWire,
    ::testing::Values(
        // 8N1: 10 bits a byte; 21 bytes at 300 baud are 0.7 s, given a quarter more and 20 ms.
        WireTimeCase{{300, port::pNone, 8, 1}, 21, microseconds(700'000), milliseconds(895)},
        // 8N2, the dialog's default frame: 11 bits.
        WireTimeCase{{9600, port::pNone, 8, 2}, 8, microseconds(9'166), milliseconds(32)},
        // 7E1: 10 bits again; 5O2: 9 bits.
        WireTimeCase{{19200, port::pEven, 7, 1}, 1920, microseconds(1'000'000), milliseconds(1270)},
        WireTimeCase{{115200, port::pOdd, 5, 2}, 100, microseconds(7'812), milliseconds(30)},
        // More than the line can send in the bound: the bound.
        WireTimeCase{{300, port::pNone, 8, 1}, 4096, microseconds(136'533'333), milliseconds(2000)},
        // Nothing waiting: closing does not wait at all.
        WireTimeCase{{300, port::pNone, 8, 1}, 0, microseconds(0), milliseconds(0)}));

}  // namespace
