// Rates, flow control, modem lines, RS-485 mode and break on a real pseudo-terminal, read back
// from a second descriptor of the device side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "PortHost.h"
#include "port/ApdComPort.h"
#include "port/PortTap.h"
#include "support/Pty.h"
#include "support/RateProbe.h"

namespace {

using porttest::PortHost;
using testsupport::Pty;

// A second descriptor of the device side, to read its settings back.
class Observer {
  public:
    explicit Observer(const Pty& pty)
        : fd_(::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Observer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    int fd() const { return fd_; }
    termios Settings() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(fd_, &t), 0);
        return t;
    }

  private:
    int fd_;
};

class RateOnAPty : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(RateOnAPty, IsInForceAsAskedAndShownAsOpened) {
    Pty pty;
    Observer observer(pty);
    ASSERT_GE(observer.fd(), 0);
    PortHost host(pty.path(), false);
    host.port.SetBaud(GetParam());
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    EXPECT_EQ(testsupport::OutputRateOf(observer.fd()), static_cast<std::uint32_t>(GetParam()));
    EXPECT_EQ(host.port.Opening().baud, GetParam());
    host.port.SetOpen(false);
}

// With and without a termios constant (B50, B921600, B3000000; none for 14400 and 250000).
INSTANTIATE_TEST_SUITE_P(Rates, RateOnAPty, ::testing::Values(50, 14400, 250000, 921600, 3000000));

struct FlowCase {
    port::Flow flow;
    bool rtsCts;
    bool xonXoff;
};

class FlowOnAPty : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowOnAPty, ReachesTheTerminal) {
    Pty pty;
    Observer observer(pty);
    PortHost host(pty.path(), false);
    port::LineControl control;
    control.flow = GetParam().flow;
    host.port.SetControl(control);
    host.port.SetOpen(true);
    ASSERT_TRUE(host.port.Open());
    const termios t = observer.Settings();
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, GetParam().rtsCts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, GetParam().xonXoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, GetParam().xonXoff);
    if (GetParam().xonXoff) {
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowOnAPty,
                         ::testing::Values(FlowCase{port::Flow::none, false, false},
                                           FlowCase{port::Flow::rtsCts, true, false},
                                           FlowCase{port::Flow::xonXoff, false, true}));

struct RefusalCase {
    const char* name;
    port::LineControl control;
    const char* says;
};

class RefusedOnAPty : public ::testing::TestWithParam<RefusalCase> {};

// A pseudo-terminal has no modem lines and no RS-485 mode: asking for them fails the opening
// clearly, leaves the port closed and the terminal as it was.
TEST_P(RefusedOnAPty, FailsTheOpeningNamingWhatIsMissing) {
    Pty pty;
    Observer observer(pty);
    const termios before = observer.Settings();
    PortHost host(pty.path(), false);
    host.port.SetBaud(250000);
    host.port.SetControl(GetParam().control);
    try {
        host.port.SetOpen(true);
        FAIL() << "opened";
    } catch (const port::EOpenComm& error) {
        FAIL() << "not EOpenComm: " << error.what();
    } catch (const port::EOpenFailed& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(pty.path()), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    }
    EXPECT_FALSE(host.port.Open());
    const termios after = observer.Settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // Nothing of the attempt holds the device.
    host.port.SetControl({});
    host.port.SetOpen(true);
    EXPECT_TRUE(host.port.Open());
}

port::LineControl Lines(std::optional<bool> dtr, std::optional<bool> rts) {
    port::LineControl control;
    control.dtr = dtr;
    control.rts = rts;
    return control;
}

port::LineControl Rs485() {
    port::LineControl control;
    control.rs485.enabled = true;
    return control;
}

INSTANTIATE_TEST_SUITE_P(
    Asked, RefusedOnAPty,
    ::testing::Values(
        RefusalCase{"DtrOff", Lines(false, std::nullopt), "no modem lines to set DTR"},
        RefusalCase{"DtrOn", Lines(true, std::nullopt), "no modem lines to set DTR"},
        RefusalCase{"RtsOff", Lines(std::nullopt, false), "no modem lines to set RTS"},
        RefusalCase{"Both", Lines(true, false), "no modem lines to set DTR and RTS"},
        RefusalCase{"Rs485", Rs485(), "the driver has no RS-485 mode"}),
    [](const auto& info) { return std::string(info.param.name); });

// A break comes before the next block, however long after arming it that is written, and
// the block waits for it on the worker while the host goes on.
TEST(BreakOnAPty, HoldsTheNextBlockBackForItsLength) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kBreak{300};
    Pty pty;
    PortHost host(pty.path());
    ASSERT_TRUE(host.port.Open());
    host.port.BreakBeforeNextSend(kBreak);
    host.port.FlushTransmit();
    host.port.FlushReceive();
    const auto sent = Clock::now();
    host.port.TransmitString("abc");
    const auto returned = Clock::now();
    EXPECT_LT(returned - sent, kBreak);
    EXPECT_EQ(host.port.TransmitRoom(), port::TApdComPort::OutSize - 3);
    EXPECT_EQ(pty.Read(1, std::chrono::milliseconds(100)), "");
    EXPECT_EQ(pty.Read(3), "abc");
    EXPECT_GE(Clock::now() - sent, kBreak);
    // Once only: the next block goes at once.
    host.port.TransmitString("d");
    EXPECT_EQ(pty.Read(1), "d");
}

TEST(BreakOnAPty, NeedsAnOpenPort) {
    port::TApdComPort port;
    EXPECT_THROW(port.BreakBeforeNextSend(std::chrono::milliseconds(10)), port::EBadHandle);
}

}  // namespace
