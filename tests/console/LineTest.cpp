// morvik --send with the line's own options, as a user runs it: what reaches the device, what
// the record says was in force, and what each refusal ends with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "support/HostileServer.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/RateProbe.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;

class ConsoleLine : public consoletest::FolderFixture {
  protected:
    ConsoleLine() : FolderFixture("morvik-console-line") {}
};

// While a run holds the port, its settings are those asked, on the device and in the record.
TEST_F(ConsoleLine, AnyRateAndFlowControlReachTheDeviceAndTheRecord) {
    testsupport::Pty device;
    const int observer = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    const std::string capture = folder.Path() + "/run.txt";
    Program run(MORVIK_PROGRAM,
                With({"--send", "01 02", "--port", device.path(), "--baud", "250000", "--flow",
                      "rtscts", "--count", "0", "--delay", "30000", "--capture", capture}));
    ASSERT_TRUE(run.WaitForOutput("01 02 \n"));
    EXPECT_EQ(testsupport::OutputRateOf(observer), 250000u);
    termios t{};
    ASSERT_EQ(::tcgetattr(observer, &t), 0);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    run.Signal(SIGINT);
    const Finished ended = run.Wait(20s);
    EXPECT_EQ(ended.status, 130) << ended.err;
    EXPECT_NE(
        testsupport::Slurp(capture).find("opened " + device.path() + "  250000 8N2  flow rtscts\n"),
        std::string::npos)
        << testsupport::Slurp(capture);
    ::close(observer);
}

// Over RFC 2217 the same options reach the server, which answers each before the request.
TEST_F(ConsoleLine, OverSer2netTheRateAndFlowAreAnsweredBeforeTheRequest) {
    testsupport::Pty device;
    testsupport::EchoDevice echo(device);
    testsupport::Ser2net server(device.path());
    const std::string capture = folder.Path() + "/net.txt";
    const Finished answered = Run({"--send", "01 02", "--port", server.Url(), "--baud", "460800",
                                   "--flow", "xonxoff", "--break", "50", "--capture", capture});
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_EQ(echo.Received(), std::string("\x01\x02"));
    EXPECT_NE(
        testsupport::Slurp(capture).find("opened " + server.Url() + "  460800 8N2  flow xonxoff\n"),
        std::string::npos)
        << testsupport::Slurp(capture);
}

// A raw TCP port carries bytes alone: its record claims no line settings.
TEST_F(ConsoleLine, OverRawTcpTheRecordShowsNoLineSettings) {
    testsupport::TcpEcho server;
    const std::string capture = folder.Path() + "/raw.txt";
    const Finished answered =
        Run({"--send", "01 02", "--port", server.Url(), "--capture", capture, "--json"});
    EXPECT_EQ(answered.status, 0) << answered.err;
    const std::string text = testsupport::Slurp(capture);
    EXPECT_NE(text.find("  opened " + server.Url() + "  raw bytes\n"), std::string::npos) << text;
    EXPECT_NE(answered.out.find(R"("device":")" + server.Url() + R"(","raw_bytes":true})"),
              std::string::npos)
        << answered.out;
    EXPECT_EQ(answered.out.find("\"baud\""), std::string::npos) << answered.out;
}

// The break holds the request back on the port, so its reply window starts once it is out:
// a reply window shorter than the break still catches the echo.
TEST_F(ConsoleLine, ABreakBeforeTheFirstRequestLeavesItsReplyWindowWhole) {
    testsupport::Pty device;
    testsupport::EchoDevice echo(device);
    const Finished answered = Run({"--send", "01 02 03", "--port", device.path(), "--break", "1500",
                                   "--reply-timeout", "500"});
    EXPECT_EQ(answered.status, 0) << answered.out << answered.err;
    EXPECT_NE(answered.out.find("Summary: 1 requests, 1 responses, 1 replies"), std::string::npos)
        << answered.out;
    EXPECT_EQ(echo.Received(), std::string("\x01\x02\x03"));
}

// Over RFC 2217 the break is answered as every setting is: a server that leaves it unanswered
// fails the opening, and nothing is sent.
TEST_F(ConsoleLine, ABreakTheServerLeavesUnansweredEndsWith3) {
    testsupport::HostileServer server(testsupport::HostileServer::Behaviour::polite);
    const Finished refused = Run({"--send", "01 02", "--port", server.Url(), "--baud", "115200",
                                  "--stop-bits", "1", "--break", "100"});
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_NE(refused.err.find("the server at 127.0.0.1 port " + std::to_string(server.Port()) +
                               " did not answer SET-CONTROL break on, SET-CONTROL break off"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
}

// A pseudo-terminal has no modem lines and no RS-485 mode: asked for, the port does not open.
TEST_F(ConsoleLine, WhatTheDriverCannotSetEndsWith3NamingIt) {
    testsupport::Pty device;
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {{"--dtr", "off"}, "the driver has no modem lines to set DTR"},
        {{"--rts", "on"}, "the driver has no modem lines to set RTS"},
        {{"--rs485", "--rs485-delay-before", "5"}, "the driver has no RS-485 mode"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--send", "01", "--port", device.path()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Finished refused = Run(arguments);
        EXPECT_EQ(refused.status, 3) << c.says;
        EXPECT_NE(refused.err.find(device.path()), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
}

// Refused before anything is opened: the port named cannot carry the setting.
TEST_F(ConsoleLine, SettingsAPortCannotCarryEndWith2) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {{"--port", "tcp://127.0.0.1:9", "--flow", "xonxoff"},
         "--flow is for serial devices and rfc2217:// ports: tcp://127.0.0.1:9 carries raw bytes "
         "and no settings"},
        {{"--port", "tcp://127.0.0.1:9", "--break", "100", "--dtr", "on"},
         "--break is for serial devices and rfc2217:// ports"},
        {{"--port", "tcp://127.0.0.1:9", "--baud", "115200"},
         "--baud is for serial devices and rfc2217:// ports: tcp://127.0.0.1:9 carries raw bytes "
         "and no settings"},
        {{"--port", "tcp://127.0.0.1:9", "--parity", "even", "--flow", "xonxoff"},
         "--parity is for serial devices and rfc2217:// ports"},
        {{"--port", "tcp://127.0.0.1:9", "--data-bits", "7"},
         "--data-bits is for serial devices and rfc2217:// ports"},
        {{"--port", "COM3", "--com3", "tcp://127.0.0.1:9", "--stop-bits", "1"},
         "--stop-bits is for serial devices and rfc2217:// ports"},
        {{"--port", "COM2", "--com2", "tcp://127.0.0.1:9", "--rts", "off"},
         "--rts is for serial devices and rfc2217:// ports"},
        {{"--port", "rfc2217://127.0.0.1:9", "--rs485"},
         "--rs485 is for serial devices: RFC 2217 cannot carry the RS-485 mode of "
         "rfc2217://127.0.0.1:9"},
        {{"--rts", "on", "--flow", "rtscts"},
         "--rts cannot go with --flow rtscts, which drives RTS itself"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--send", "01"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Finished refused = Run(arguments);
        EXPECT_EQ(refused.status, 2) << c.says;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
}

}  // namespace
