// Network ports against the real servers: Debian's ser2net in front of a pseudo-terminal, and
// socat as a plain TCP echo, both on the loopback interface, started and ended by each test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "PortHost.h"
#include "port/ComErrors.h"
#include "port/PortTap.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/RateProbe.h"

namespace {

using namespace std::chrono_literals;
using porttest::Delivered;
using porttest::PortHost;
using testsupport::Ser2net;
using Clock = std::chrono::steady_clock;

// Returns 258 bytes: 0 to 255 in order, then two more FF, so the text ends in three of them.
// TELNET doubles an FF inside data, and a run of them shows whether the doubling is undone exactly
// once per byte.
std::string EveryByteValue() {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<char>(i);
    }
    return all + "\xFF\xFF";  // and IAC twice in a row
}

// Data and avail events share one list in PortHost, in order of delivery, so the trigger hits have
// to be picked out by kind.
int DataEvents(const PortHost& host) {
    int count = 0;
    for (const auto& event : host.events) {
        count += event.kind == Delivered::Kind::data ? 1 : 0;
    }
    return count;
}

TEST(NetworkPort, TheDialogsSettingsReachTheTerminalBehindTheServer) {
    testsupport::Pty pty;
    Ser2net server(pty.path());
    struct Case {
        std::int32_t baud;
        port::TParity parity;
        std::uint16_t dataBits;
        std::uint16_t stopBits;
        speed_t speed;
        tcflag_t parityFlags;  // what a pseudo-terminal keeps of the parity: PARODD, CMSPAR
    };
    // Mark parity is PARODD with CMSPAR, space is CMSPAR alone. None and even both leave 0, so the
    // terminal cannot tell those two rows apart.
    const Case cases[] = {
        {115200, port::pNone, 8, 1, B115200, 0},
        {300, port::pOdd, 7, 2, B300, PARODD},
        {9600, port::pMark, 5, 2, B9600, PARODD | CMSPAR},
        {1200, port::pSpace, 6, 1, B1200, CMSPAR},
        {19200, port::pEven, 8, 2, B19200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // Created closed, because PortHost's constructor sets 115200 baud and would open with that
        // before the settings of this case are made.
        PortHost host(server.Url(), false);
        host.port.SetBaud(c.baud);
        host.port.SetParity(c.parity);
        host.port.SetDataBits(c.dataBits);
        host.port.SetStopBits(c.stopBits);
        // Open only once the server acknowledged every setting, data bits and parity
        // included, which the terminal cannot show.
        ASSERT_NO_THROW(host.port.SetOpen(true));
        termios settings{};
        // Both ends of the server's work meet here: the slave descriptor refers to the same
        // terminal the server has open, so its settings can be read from it.
        ASSERT_EQ(tcgetattr(pty.slave(), &settings), 0);
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        // CSTOPB is a single flag, set for two stop bits and clear for one, hence the comparison
        // of two truth values.
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.stopBits == 2);
        EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), c.parityFlags);
        host.port.SetOpen(false);
    }
}

// ser2net sets only the rates that have termios constants; these two have, and the dialog
// does not offer them.
TEST(NetworkPort, RatesAboveTheDialogsAreAnsweredAndInForceBehindTheServer) {
    testsupport::Pty pty;
    Ser2net server(pty.path());
    for (const std::int32_t rate : {230400, 460800}) {
        SCOPED_TRACE(rate);
        PortHost host(server.Url(), false);
        host.port.SetBaud(rate);
        ASSERT_NO_THROW(host.port.SetOpen(true));
        // The rate is checked on both sides: as the port holds it, and as the terminal behind the
        // server runs.
        EXPECT_EQ(host.port.Opening().baud, rate);
        EXPECT_EQ(testsupport::OutputRateOf(pty.slave()), static_cast<std::uint32_t>(rate));
        host.port.SetOpen(false);
    }
}

TEST(NetworkPort, EveryByteValueRoundTripsAndItsEchoCountsOnce) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        testsupport::Pty pty;
        testsupport::EchoDevice device(pty);
        Ser2net server(pty.path(), Ser2net::Protocol::rfc2217, ipv6);
        PortHost host(server.Url(), false);
        host.port.SetOpen(true);
        const std::string request = EveryByteValue();
        // 258 - 21 = 237, so the tail starts at byte ED and runs through FF to the two extra FF.
        // ED occurs once in the request, so the tail can match only once in a correct echo.
        const std::string tail = request.substr(request.size() - 21);  // FC FD FE FF FF FF
        host.port.ArmDataTrigger(tail, false);
        host.port.TransmitString(request);
        ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= request.size(); }));
        EXPECT_EQ(device.Received(), request);
        EXPECT_EQ(host.AllRead(), request);
        // A second hit would mean that the echo, or its end, went past the trigger twice.
        EXPECT_EQ(DataEvents(host), 1);
        // With the echo complete, nothing may be left waiting in the output buffer, so its whole
        // size is free again.
        EXPECT_EQ(host.port.TransmitRoom(), port::TApdComPort::OutSize);
    }
}

TEST(NetworkPort, AServerStartedAgainIsReconnectedWithItsSettingsAndNoByteTwice) {
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    Ser2net server(pty.path());
    PortHost host(server.Url(), false);
    // It also differs from PortHost's 115200, so finding B38400 after the restart shows that the
    // port's own setting was applied anew.
    host.port.SetBaud(38400);  // ser2net's own configuration says 9600
    host.port.SetOpen(true);
    host.port.TransmitString("before");
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead() == "before"; }));

    server.Stop();
    // The loss must have been noticed before the next call, which expects the port to refuse the
    // text rather than take it.
    ASSERT_TRUE(host.said.WaitFor("is gone; waiting for it to come back", 1, 10s))
        << host.said.Text();
    // The refused text must not be kept for later either: the final comparisons would show "lost"
    // between "before" and "after".
    EXPECT_THROW(host.port.TransmitString("lost"), port::EDeviceGone);
    server.Start();
    ASSERT_TRUE(host.said.WaitFor("is back", 1, 15s)) << host.said.Text();

    termios settings{};
    ASSERT_EQ(tcgetattr(pty.slave(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B38400);
    host.port.TransmitString("after");
    // Six bytes of "before" and five of "after" make 11.
    ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= 11; }));
    // The condition never holds, so this pumps for the full 300 ms and its false result means
    // nothing.
    host.PumpUntil([] { return false; }, 300ms);  // anything more would be a duplicate
    EXPECT_EQ(host.AllRead(), "beforeafter");
    // The device's view is checked as well, since a repeated request and a repeated echo are
    // different errors.
    EXPECT_EQ(device.Received(), "beforeafter");
}

TEST(NetworkPort, ASecondClientIsInUseAndTheServersTextIsNeverData) {
    testsupport::Pty pty;
    testsupport::EchoDevice device(pty);
    Ser2net server(pty.path());
    // Opens in its constructor and stays open to the end of the test, which is what makes the
    // server turn the second client away.
    PortHost first(server.Url());
    PortHost second(server.Url(), false);
    try {
        second.port.SetOpen(true);
        FAIL() << "a second client opened the port";
    } catch (const port::EOpenComm& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("in use by another client"), std::string::npos) << text;
        EXPECT_NE(text.find("127.0.0.1 port " + std::to_string(server.Port())), std::string::npos)
            << text;
    }
    EXPECT_FALSE(second.port.Open());
    // Had the server's refusal text been taken for received bytes, it would have been recorded
    // here as an avail event.
    EXPECT_TRUE(second.events.empty());
    // The refused attempt must leave the first client's connection working.
    first.port.TransmitString("still mine");
    ASSERT_TRUE(first.PumpUntil([&] { return first.AllRead() == "still mine"; }));
}

// A server that takes connections into its backlog and never says a word.
class SilentServer {
  public:
    // ListenOnLoopback fills in port_ through its reference parameter while fd_ is being
    // initialised.
    SilentServer() : fd_(testsupport::ListenOnLoopback(port_)) {}
    ~SilentServer() { ::close(fd_); }
    int Port() const { return port_; }

  private:
    // Members are initialised in the order of declaration; placed after fd_, this 0 would wipe out
    // the port number just stored.
    int port_ = 0;  // before fd_, which sets it
    int fd_;
};

TEST(NetworkPort, OpeningErrorsNameHostPortAndReasonWithinTheBound) {
    const std::string closed = std::to_string(testsupport::FreePort());
    // Asked for separately, because a port free on IPv4 may be taken on IPv6.
    const std::string closed6 = std::to_string(testsupport::FreePort(true));
    SilentServer silent;
    const std::string silentPort = std::to_string(silent.Port());
    // A label longer than DNS allows: the resolver knows it is nobody without asking a server.
    const std::string nobody(64, 'x');
    struct Case {
        std::string path;
        std::string said;
    };
    // The rows fail at different stages: the connection is refused, the name is not found, the
    // server accepts but stays silent, or the address itself cannot be used. In the last one the
    // colons leave it unclear where the address ends and the port begins.
    const Case cases[] = {
        {"rfc2217://127.0.0.1:" + closed, "127.0.0.1 port " + closed + " refused the connection"},
        {"tcp://127.0.0.1:" + closed, "127.0.0.1 port " + closed + " refused the connection"},
        {"rfc2217://[::1]:" + closed6, "::1 port " + closed6 + " refused the connection"},
        {"rfc2217://" + nobody + ".invalid:2217", "host " + nobody + ".invalid not found"},
        {"rfc2217://127.0.0.1:" + silentPort,
         "127.0.0.1 port " + silentPort + " did not answer TELNET BINARY, COM-PORT-OPTION"},
        {"rfc2217://127.0.0.1", "the port number is missing"},
        {"tcp://::1:2000", "an IPv6 address goes in brackets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PortHost host(c.path, false);
        const auto start = Clock::now();
        try {
            host.port.SetOpen(true);
            // Does not end the test as FAIL would, so the remaining addresses are still tried.
            ADD_FAILURE() << "opened";
        } catch (const port::EOpenComm& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
            // PortHost sets COM number 1, which is where the name in brackets comes from.
            EXPECT_NE(text.find(c.path + " (COM1)"), std::string::npos) << text;
        }
        // The bound matters most for the silent server: its connection succeeds, so only a time
        // limit in the port can end the wait.
        EXPECT_LT(Clock::now() - start, 3500ms);
        EXPECT_FALSE(host.port.Open());
    }
}

TEST(NetworkPort, RawTcpCarriesEveryByteAsItIsAndSaysSoOnce) {
    testsupport::TcpEcho echo;
    PortHost host(echo.Url(), false);
    const std::string request = EveryByteValue();
    // The same port object is opened twice, so the count at the end shows that the notice is not
    // repeated on reopening.
    for (int opening = 0; opening < 2; ++opening) {
        // AllRead joins the recorded events, so the first round's bytes would otherwise satisfy
        // the second round's wait at once.
        host.events.clear();
        host.port.SetOpen(true);
        host.port.TransmitString(request);
        ASSERT_TRUE(host.PumpUntil([&] { return host.AllRead().size() >= request.size(); }));
        EXPECT_EQ(host.AllRead(), request);
        host.port.SetOpen(false);
    }
    EXPECT_EQ(host.said.Count("carries raw bytes"), 1u) << host.said.Text();
}

}  // namespace
