/*
 * Checks how line settings turn into what the Linux tty driver takes: termios flags and speeds,
 * modem line masks and the RS-485 structure, and how long bytes need at those settings. The tests
 * open no device; they build values in memory, map them and compare the result. The termios tests
 * start from Cooked(), which has unwanted flags set, so a bit that the mapping fails to clear
 * shows up. Table-driven tests pair a case struct with an empty fixture that carries it into the
 * TEST_P body. No test keeps state for another, so their order does not matter.
 */
#include "wire/Rs485Mapping.h"
#include "wire/TermiosMapping.h"
#include "wire/Transmitter.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace {

using wire::LineSettings;
using wire::MapLineSettings;

// A cooked terminal as a freshly opened tty has it, flow control included.
termios Cooked() {
    // Zeroed first, so fields not set below have a known value: the control characters other than
    // VMIN and VTIME are 0, and CSTOPB, CREAD and CLOCAL are off.
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | PARMRK | INPCK | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    // CS7 makes a missing clear of the size bits visible: with Linux's values, CS7 (0x20) or-ed
    // with CS6 (0x10) gives 0x30, which is CS8.
    t.c_cflag = CS7 | PARENB | CRTSCTS | HUPCL;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // VMIN and VTIME start at values other than the 1 and 0 expected after mapping, so the mapping
    // has to write both.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    // This speed doubles as the marker for "left alone": RatesReachTermios expects B38400 still in
    // place when a rate has no constant.
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

// Settings are given in the order baud, parity, data bits, stop bits, control; an empty control
// asks for no flow control.
struct LineCase {
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    // Mark and space parity both need CMSPAR beside PARENB; PARODD then picks the constant bit,
    // set for mark and clear for space.
    tcflag_t parityFlags;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

class LineSettingsReachTermios : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsReachTermios, AsRequestedInRawModeWithoutFlowControl) {
    const LineCase& c = GetParam();
    termios t = Cooked();
    // An empty result means the settings were accepted. It stops the test on a refusal, because a
    // refused termios stays as it was and the checks below would tell nothing about the mapping.
    ASSERT_FALSE(MapLineSettings(t, c.settings).has_value());

    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // CSIZE is a field of several bits, not a flag, so the masked value is compared whole.
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    // Without CREAD the receiver is off, and without CLOCAL the port heeds the carrier line, which
    // a simple cable may not drive. Cooked() sets neither.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    // Raw: no translation, stripping, parity marking, echo, line editing or signals.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    // With VMIN 0 a read may return 0 when no byte waits, which looks the same as a hang-up; 1 and
    // 0 mean at least one byte and no timer.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsReachTermios,
    ::testing::Values(
        LineCase{{9600, line::pNone, 8, 2, {}}, B9600, CS8, 0, true},
        LineCase{{115200, line::pOdd, 7, 1, {}}, B115200, CS7, PARENB | PARODD, false},
        LineCase{{57600, line::pEven, 6, 1, {}}, B57600, CS6, PARENB, false},
        LineCase{{300, line::pMark, 5, 2, {}}, B300, CS5, PARENB | PARODD | CMSPAR, true},
        LineCase{{1200, line::pSpace, 8, 1, {}}, B1200, CS8, PARENB | CMSPAR, false},
        LineCase{{2400, line::pNone, 8, 1, {}}, B2400, CS8, 0, false},
        LineCase{{4800, line::pNone, 8, 1, {}}, B4800, CS8, 0, false},
        LineCase{{19200, line::pNone, 8, 1, {}}, B19200, CS8, 0, false},
        LineCase{{38400, line::pNone, 8, 1, {}}, B38400, CS8, 0, false}));

// The instantiated cases run under the prefix "Table/", so this plain test can share the suite
// name without clashing with them.
TEST(LineSettingsReachTermios, EveryRateOnOfferHasItsConstant) {
    for (const std::int32_t rate : line::kRates) {
        termios t = Cooked();
        // The frame and control keep their defaults; the rate alone varies, and it is printed when
        // a check fails.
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

// Refusal must come before any change to the caller's termios, so that a caller can go on using it
// after an error.
TEST_P(UnsupportedLineSettings, AreRefusedAndLeaveTermiosAlone) {
    termios t = Cooked();
    const termios before = t;
    const auto refusal = MapLineSettings(t, GetParam().settings);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, GetParam().reason);
    // The whole structure is compared, so a half-applied mapping is caught too, such as a speed
    // set before the data bits were refused.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

// 49 and 12'000'001 lie one step outside the range; RatesReachTermios shows 50 and 12'000'000
// accepted. The other two rows have a valid rate, so the reason must name the data or stop bits.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsupportedLineSettings,
    ::testing::Values(RefusedCase{{49, line::pNone, 8, 1, {}}, "baud rate 49 is not supported"},
                      RefusedCase{{12'000'001, line::pNone, 8, 1, {}},
                                  "baud rate 12000001 is not supported"},
                      RefusedCase{{9600, line::pNone, 9, 1, {}}, "9 data bits are not supported"},
                      RefusedCase{{9600, line::pNone, 8, 3, {}}, "3 stop bits are not supported"}));

// How long bytes take on the wire, and so how long closing lets them go out.
struct WireTimeCase {
    LineSettings settings;
    std::size_t bytes;
    // Rounded down to whole microseconds: 8 bytes of 11 bits at 9600 baud are 88 / 9600 s, or
    // 9166.67 us, expected as 9166.
    std::chrono::microseconds onLine;
    // Rounded up to whole milliseconds, so the wait is not cut short: 9.166 ms and a quarter more
    // are 11.458 ms, with 20 ms added 31.458, expected as 32. The result is capped at 2000 ms, and
    // with no bytes the 20 ms are dropped as well.
    std::chrono::milliseconds atClose;
};

class TimeOnTheWire : public ::testing::TestWithParam<WireTimeCase> {};

TEST_P(TimeOnTheWire, FollowsTheFrameAndBoundsTheClosing) {
    EXPECT_EQ(wire::TimeOnLine(GetParam().settings, GetParam().bytes), GetParam().onLine);
    EXPECT_EQ(wire::SendingTimeAtClose(GetParam().settings, GetParam().bytes), GetParam().atClose);
}

using std::chrono::microseconds;
using std::chrono::milliseconds;
// A frame is a start bit, the data bits, a parity bit if there is one, and the stop bits. For 5O2
// that is 1 + 5 + 1 + 2 = 9, so 100 bytes at 115200 baud take 900 / 115200 s, or 7812 us.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeOnTheWire,
    ::testing::Values(
        // 8N1: 10 bits a byte; 21 bytes at 300 baud are 0.7 s, given a quarter more and 20 ms.
        WireTimeCase{{300, line::pNone, 8, 1, {}}, 21, microseconds(700'000), milliseconds(895)},
        // 8N2, the dialog's default frame: 11 bits.
        WireTimeCase{{9600, line::pNone, 8, 2, {}}, 8, microseconds(9'166), milliseconds(32)},
        // 7E1: 10 bits again; 5O2: 9 bits.
        WireTimeCase{
            {19200, line::pEven, 7, 1, {}}, 1920, microseconds(1'000'000), milliseconds(1270)},
        WireTimeCase{{115200, line::pOdd, 5, 2, {}}, 100, microseconds(7'812), milliseconds(30)},
        // More than the line can send in the bound: the bound.
        WireTimeCase{
            {300, line::pNone, 8, 1, {}}, 4096, microseconds(136'533'333), milliseconds(2000)},
        // Nothing waiting: closing does not wait at all.
        WireTimeCase{{300, line::pNone, 8, 1, {}}, 0, microseconds(0), milliseconds(0)}));

// Rates with a termios constant are set by it; any other whole rate in the range is left to
// termios2, so the value keeps the speed it had.
struct RateCase {
    std::int32_t baud;
    // Empty for a rate that has no constant; such a rate is still accepted by the mapping, not
    // refused.
    std::optional<speed_t> constant;
};

class RatesReachTermios : public ::testing::TestWithParam<RateCase> {};

TEST_P(RatesReachTermios, ByTheirConstantOrLeftForTermios2) {
    termios t = Cooked();
    ASSERT_FALSE(MapLineSettings(t, {GetParam().baud, line::pNone, 8, 1, {}}).has_value());
    // HasRateConstant() must agree with what the mapping did, since it tells which rates still
    // have to be set through termios2.
    EXPECT_EQ(wire::HasRateConstant(GetParam().baud), GetParam().constant.has_value());
    // For 14400 the expected value falls back to B38400, the speed Cooked() put there; for 230400
    // it is B230400.
    EXPECT_EQ(cfgetospeed(&t), GetParam().constant.value_or(B38400));
    EXPECT_EQ(cfgetispeed(&t), GetParam().constant.value_or(B38400));
}

INSTANTIATE_TEST_SUITE_P(Table, RatesReachTermios,
                         ::testing::Values(RateCase{50, B50}, RateCase{230400, B230400},
                                           RateCase{460800, B460800}, RateCase{921600, B921600},
                                           RateCase{3000000, B3000000}, RateCase{4000000, B4000000},
                                           RateCase{14400, std::nullopt},
                                           RateCase{76800, std::nullopt},
                                           RateCase{250000, std::nullopt},
                                           RateCase{12'000'000, std::nullopt}));

// The limits belong to the range: 2% of 250000 is 5000, so 245000 and 255000 pass while 244999 and
// 255001 fail. At 12'000'000 the margin is 240'000.
TEST(RateTolerance, AllowsTwoPercentEitherWay) {
    EXPECT_TRUE(line::RateWithinTolerance(9600, 9600));
    EXPECT_TRUE(line::RateWithinTolerance(250000, 255000));
    EXPECT_TRUE(line::RateWithinTolerance(250000, 245000));
    EXPECT_FALSE(line::RateWithinTolerance(250000, 255001));
    EXPECT_FALSE(line::RateWithinTolerance(250000, 244999));
    EXPECT_FALSE(line::RateWithinTolerance(12'000'000, 0));
    EXPECT_TRUE(line::RateWithinTolerance(12'000'000, 12'240'000));
}

struct FlowCase {
    line::Flow flow;
    bool rtsCts;
    bool xonXoff;
};

class FlowReachesTermios : public ::testing::TestWithParam<FlowCase> {};

// From a terminal that had both kinds on, only the one asked for stays.
TEST_P(FlowReachesTermios, OnlyTheOneAskedFor) {
    termios t = Cooked();
    wire::LineSettings line{9600, line::pNone, 8, 1, {}};
    line.control.flow = GetParam().flow;
    ASSERT_FALSE(MapLineSettings(t, line).has_value());
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, GetParam().rtsCts);
    // Both bits must be on together or off together, one for each direction; a single one left
    // over from Cooked() fails.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), GetParam().xonXoff ? tcflag_t{IXON | IXOFF} : 0u);
    // With IXANY any received byte would restart stopped output, not just the start character.
    EXPECT_EQ(t.c_iflag & IXANY, 0u);
    if (GetParam().xonXoff) {
        // Cooked() leaves these characters at 0, which Linux takes as disabled, so the mapping has
        // to set XON (0x11) and XOFF (0x13) itself for the flow control to work.
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
    // Still raw otherwise.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FlowReachesTermios,
                         ::testing::Values(FlowCase{line::Flow::none, false, false},
                                           FlowCase{line::Flow::rtsCts, true, false},
                                           FlowCase{line::Flow::xonXoff, false, true}));

// An empty dtr or rts means that nothing was requested for that line; it is raised all the same
// but stays out of asked. The masks hold TIOCM bits.
struct ModemCase {
    std::optional<bool> dtr;
    std::optional<bool> rts;
    int raise;
    int lower;
    int asked;
};

class ModemLinesAfterOpening : public ::testing::TestWithParam<ModemCase> {};

TEST_P(ModemLinesAfterOpening, RaiseWhatIsNotLoweredAndKnowWhatWasAsked) {
    line::Control control;
    control.dtr = GetParam().dtr;
    control.rts = GetParam().rts;
    const wire::ModemLines lines = wire::ModemLinesOf(control);
    EXPECT_EQ(lines.raise, GetParam().raise);
    EXPECT_EQ(lines.lower, GetParam().lower);
    EXPECT_EQ(lines.asked, GetParam().asked);
}

constexpr int kDtr = TIOCM_DTR;
constexpr int kRts = TIOCM_RTS;
// In each row raise and lower share no bit and together cover both lines. With dtr false and rts
// empty, DTR goes to lower and asked, while RTS goes to raise alone.
INSTANTIATE_TEST_SUITE_P(Table, ModemLinesAfterOpening,
                         ::testing::Values(ModemCase{std::nullopt, std::nullopt, kDtr | kRts, 0, 0},
                                           ModemCase{false, std::nullopt, kRts, kDtr, kDtr},
                                           ModemCase{std::nullopt, false, kDtr, kRts, kRts},
                                           ModemCase{true, true, kDtr | kRts, 0, kDtr | kRts},
                                           ModemCase{false, false, 0, kDtr | kRts, kDtr | kRts},
                                           ModemCase{true, false, kDtr, kRts, kDtr | kRts}));

TEST(Rs485Mode, EveryFieldReachesTheKernelsStructureAndComesBack) {
    line::Rs485Mode mode;
    mode.enabled = true;
    mode.rtsOnSend = false;
    mode.rtsAfterSend = true;
    // The two delays differ, so a mix-up between before and after would show.
    mode.delayBeforeSend = 7;
    mode.delayAfterSend = 100;
    mode.rxDuringTx = true;
    const serial_rs485 kernel = wire::MapRs485(mode);
    EXPECT_EQ(kernel.flags,
              std::uint32_t{SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX});
    EXPECT_EQ(kernel.delay_rts_before_send, 7u);
    EXPECT_EQ(kernel.delay_rts_after_send, 100u);
    // The way back must restore each field, so that settings read from the kernel can be compared
    // with those requested.
    EXPECT_EQ(wire::Rs485Of(kernel), mode);

    // The opposite RTS choice to the mode above, so swapped flags cannot pass both checks. The
    // values stand in the order enabled, RTS on send, RTS after send, delay before, delay after,
    // receiving during sending.
    const serial_rs485 plain = wire::MapRs485(line::Rs485Mode{true, true, false, 0, 0, false});
    EXPECT_EQ(plain.flags, std::uint32_t{SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND});
}

TEST(Rs485Mode, WhatTheKernelChangedIsNamed) {
    line::Rs485Mode asked{true, true, true, 150, 0, true};
    line::Rs485Mode kept{true, true, false, 100, 0, false};
    // Each difference gives the kept value first and the requested one in brackets. Fields that
    // agree, here enabled, RTS on send and the delay after sending, are left out.
    EXPECT_EQ(line::Rs485Changes(asked, kept),
              "RTS after send off (asked on), delay before send 100 ms (asked 150), receiving "
              "during sending off (asked on)");
    EXPECT_EQ(line::Rs485Changes(kept, kept), "");
}

}  // namespace
