// The one opening both hosts use: every setting of the value reaches the component, and an open
// port is closed first and opened again with the new ones.
#include "port/PortSetup.h"

#include <gtest/gtest.h>
#include <termios.h>

#include "port/PortTap.h"
#include "support/Pty.h"
#include "support/RateProbe.h"

namespace {

port::PortSetup SetupFor(const testsupport::Pty& device, std::uint16_t comNumber,
                         std::int32_t baud) {
    port::PortSetup setup;
    setup.comNumber = comNumber;
    setup.path = device.path();
    // Filled by position: rate, parity, data bits, stop bits, then the control whose flow is set
    // on the next line.
    setup.line = {baud, port::pEven, 7, 2, {}};
    setup.line.control.flow = line::Flow::xonXoff;  // a pty refuses the modem lines
    return setup;
}

TEST(PortSetup, EverySettingReachesTheComponentAndTheLine) {
    testsupport::Pty device;
    port::TApdComPort port;
    // A serial device is open when the call returns, so no stepping is needed before the checks.
    const auto opening = port::StartOpening(port, SetupFor(device, 3, 57600));
    ASSERT_TRUE(opening->Done());
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.ComNumber(), 3);
    EXPECT_EQ(port.Baud(), 57600);
    EXPECT_EQ(port.Parity(), port::pEven);
    EXPECT_EQ(port.DataBits(), 7);
    EXPECT_EQ(port.StopBits(), 2);
    EXPECT_EQ(port.Control().flow, line::Flow::xonXoff);
    termios onLine{};
    // Terminal settings belong to the device and not to one descriptor, so the test's own slave
    // descriptor shows what the port set.
    ASSERT_EQ(::tcgetattr(device.slave(), &onLine), 0);
    EXPECT_NE(onLine.c_iflag & IXON, 0u);
    // The name joins path and COM number: 3 gives the ending (COM3).
    EXPECT_EQ(port.Opening().deviceName, device.path() + " (COM3)");
    EXPECT_EQ(port.Opening().baud, 57600);
    EXPECT_EQ(testsupport::OutputRateOf(device.slave()), 57600u);
}

TEST(PortSetup, AnOpenPortIsClosedAndOpenedWithTheNewSettings) {
    testsupport::Pty first;
    testsupport::Pty second;
    port::TApdComPort port;
    // The returned opening is dropped at once, which leaves the port open because its work is
    // already done.
    port::StartOpening(port, SetupFor(first, 1, 9600));
    ASSERT_TRUE(port.Open());
    // No SetOpen(false) comes before this; closing the first device is left to StartOpening().
    port::StartOpening(port, SetupFor(second, 2, 19200));
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Opening().deviceName, second.path() + " (COM2)");
    EXPECT_EQ(testsupport::OutputRateOf(second.slave()), 19200u);
    // Bytes arriving at the second terminal show that the port really moved, beyond what Opening()
    // reports.
    port.TransmitString("x");
    EXPECT_EQ(second.Read(1), "x");
}

}  // namespace
