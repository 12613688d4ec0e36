// morvik --send as a user runs it: the real program, no display, the loop-back plug or a
// pseudo-terminal that plays a silent device; what it prints and how it ends.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PlugFixture.h"
#include "Program.h"
#include "record/ModbusSlave.h"
#include "support/LoopbackProcess.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/TempFolder.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;

// Runs the built program with arguments, then compares its exit status, standard output and
// standard error with what a user should see. Tests that need no action during the run hand their
// arguments to Run and get a Finished back. Those that must act midway start a Program, wait for
// known output, then signal it, close its output or take its device away before Wait collects the
// result. The Console tests share the fixture's plug, device and folder, while the ConsoleModbus
// tests set up a folder and a slave of their own. Small text helpers reduce the output to counts,
// object types and reply times that can be compared.
class Console : public consoletest::PlugFixture {
  protected:
    // Resumes one character after each hit, so overlapping matches count separately: "aa" is found
    // twice in "aaa". The texts counted in these tests cannot overlap themselves, so for them the
    // result is the plain number of occurrences.
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(Console, ASingleModbusRequestWithItsCrcComesBackFromThePlug) {
    ASSERT_FALSE(device.empty());
    const Finished run =
        Run({"--send", "01 03 00 00 00 0A", "--crc", "--port", device, "--reply-timeout", "200"});
    // The plug's echo comes back whole, but a read is not answered by its own copy.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with". The same idiom serves for prefixes throughout these tests.
    EXPECT_EQ(run.out.rfind("01 03 00 00 00 0A C5 CD \n01 03 00 00 00 0A C5 CD \n", 0), 0u)
        << run.out;
    // The request's summary, then the run's.
    EXPECT_NE(run.out.find("  COM1  ==  request 1  8 bytes  echo yes  reply +"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" ms  echo only\n"), std::string::npos) << run.out;
    // The echo counts as a response and as a reply, yet it is in none of the three CRC figures;
    // the verdict list at the end of the line accounts for it. The line is checked in two pieces
    // because the reply times in its middle differ from run to run.
    EXPECT_NE(run.out.find("Summary: 1 requests, 1 responses, 1 replies, CRC ok 0 / bad 0 / no "
                           "reply 0, reply time min "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", 0 interrupted, 0 skipped, verdicts: echo only 1\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);  // no colours into a pipe
    EXPECT_EQ(run.unreadInput, Program::kInput);         // standard input left alone
}

// Two bytes without a CRC are no Modbus request, so the echo is answer enough and the status is 0.
// The read request of the test above gets the same kind of echo and ends with 1.
TEST_F(Console, RepeatedRequestsStopAfterTheirCount) {
    const Finished run =
        Run({"--send", "01 02", "--port", device, "--count", "5", "--delay", "100"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(Count(run.out, "01 02 \n"), 10u) << run.out;  // five requests, five echoes
    EXPECT_NE(run.out.find("Summary: 5 requests, 5 responses, 5 replies, CRC ok 0 / bad 0 / no "
                           "reply 0, reply time min "),
              std::string::npos)
        << run.out;
}

TEST_F(Console, TextRequestsAreUpperCaseAndShownAsText) {
    const Finished run = Run({"--send", "at", "--ascii", "--view", "ascii", "--port", device,
                              "--count", "2", "--delay", "100"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The two letters go out in upper case with CR LF behind them, so the request and its echo
    // each take exactly one output line without a break being added.
    EXPECT_EQ(run.out.rfind("AT\r\nAT\r\n", 0), 0u) << run.out;  // each request's echo after it
    // Ties the second request to the end of the first one's summary line: after "ms" and its line
    // end the next text starts at once, with no blank line between.
    EXPECT_NE(run.out.find("ms\nAT\r\nAT\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 requests, 2 responses"), std::string::npos) << run.out;
}

// The "type" of each JSON Lines object, in order; "" for a line that is not one.
std::vector<std::string> JsonTypes(const std::string& out) {
    std::vector<std::string> types;
    std::size_t start = 0;
    // Only lines closed by a newline are looked at. A last line that was cut short adds no entry,
    // so a test sees it as a missing object.
    for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const std::string head = "{\"type\":\"";
        // The order matters: an empty line already fails the prefix test, so back() is never
        // called on an empty string.
        const bool object = line.rfind(head, 0) == 0 && line.back() == '}';
        // The head is 9 characters long. For a line starting {"type":"TX", the closing quote is
        // found at 11, and substr(9, 2) gives TX.
        types.push_back(object ? line.substr(head.size(), line.find('"', head.size()) - head.size())
                               : "");
    }
    return types;
}

TEST_F(Console, JsonCarriesTheRecordAndASummaryObject) {
    const Finished run = Run({"--send", "01 03 00 00 00 0A", "--crc", "--port", device, "--json",
                              "--count", "3", "--delay", "100", "--reply-timeout", "200"});
    EXPECT_EQ(run.status, 1) << run.err;  // each read answered by its echo alone
    const std::vector<std::string> types = JsonTypes(run.out);
    // Stops the test before front() and back() are used on an empty list. One open, three TX,
    // three summary and one result already make 8; the RX objects come on top.
    ASSERT_GE(types.size(), 8u) << run.out;
    EXPECT_EQ(types.front(), "open");
    EXPECT_EQ(types.back(), "result");
    EXPECT_EQ(std::count(types.begin(), types.end(), "TX"), 3) << run.out;
    EXPECT_EQ(std::count(types.begin(), types.end(), "summary"), 3) << run.out;
    // A lower bound, unlike the exact counts for TX and summary: an echo that arrives in pieces
    // may be recorded as more than one RX.
    EXPECT_GE(std::count(types.begin(), types.end(), "RX"), 3) << run.out;
    EXPECT_EQ(std::count(types.begin(), types.end(), ""), 0) << run.out;  // nothing but JSON
    EXPECT_EQ(Count(run.out, "\"verdict\":\"echo only\""), 3u) << run.out;
    // Cuts from the last result object to the end of the output, so the closing check below, with
    // its newline, looks at that object alone.
    const std::string result = run.out.substr(run.out.rfind("{\"type\":\"result\""));
    EXPECT_EQ(result.rfind("{\"type\":\"result\",\"requests\":3,\"responses\":3,\"replies\":3,"
                           "\"crc_ok\":0,\"crc_bad\":0,\"no_reply\":0,\"interrupted\":0,"
                           "\"skipped\":0,\"reply_us\":{\"min\":",
                           0),
              0u)
        << result;
    // The exit status written into the object has to agree with the one the process really ended
    // with, checked as 1 at the top of this test.
    EXPECT_NE(result.find("},\"verdicts\":{\"echo only\":3},\"exit_status\":1}\n"),
              std::string::npos)
        << result;
}

TEST_F(Console, ATypedRequestWhoseCrcIsWrongIsToldTheOneThatWouldMakeItAFrame) {
    // The last byte is CC where the right CRC ends in CD. The program still sends the bytes as
    // typed: the message is a hint on standard error, not a refusal, and the status stays 0.
    const Finished typed =
        Run({"--send", "01 03 00 00 00 0A C5 CC", "--port", device, "--reply-timeout", "200"});
    EXPECT_EQ(typed.status, 0) << typed.err;  // no frame, nothing expected: its echo answers it
    EXPECT_EQ(typed.err, "morvik: not a Modbus RTU frame: its CRC would be C5 CD\n");
    // Four requests that must not bring the hint: one with the right CRC, one whose CRC is
    // appended by --crc, one of just three bytes, and one where --ascii makes the digits plain
    // text. Their exit statuses are not compared, as the hint is the point here.
    for (const std::vector<std::string>& framed :
         {std::vector<std::string>{"--send", "01 03 00 00 00 0A C5 CD"},
          std::vector<std::string>{"--send", "01 03 00 00 00 0A", "--crc"},
          std::vector<std::string>{"--send", "01 03 0A"},
          std::vector<std::string>{"--send", "01 03 00 00 00 0A C5 CC", "--ascii"}}) {
        std::vector<std::string> arguments = framed;
        arguments.insert(arguments.end(), {"--port", device, "--reply-timeout", "100"});
        const Finished run = Run(arguments);
        EXPECT_EQ(run.err.find("not a Modbus RTU frame"), std::string::npos) << run.err;
    }
}

TEST_F(Console, CaptureKeepsTheRecordInAFile) {
    // The name ending in .jsonl gets JSON Lines although --json is not given; a capture named
    // run.log, as in the reply time test further down, is read as summary text.
    const std::string file = folder.Path() + "/run.jsonl";
    const Finished run = Run({"--send", "01 03 00 00 00 0A", "--crc", "--port", device, "--quiet",
                              "--capture", file, "--reply-timeout", "200"});
    EXPECT_EQ(run.status, 1) << run.err;                                // the echo alone
    EXPECT_EQ(run.out.rfind("Summary: 1 requests", 0), 0u) << run.out;  // --quiet: that alone
    std::ifstream in(file);
    const std::string captured((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const std::vector<std::string> types = JsonTypes(captured);
    // The whole sequence is compared, so --quiet must not thin the capture. It starts with an
    // object of its own, before the port's open, and has no result object at its end, unlike
    // standard output under --json.
    EXPECT_EQ(types, (std::vector<std::string>{"capture", "open", "TX", "RX", "summary"}))
        << captured;
    // An echo holds no answer to decode, hence the two nulls. The window was closed by its
    // timeout: the echo did not end the wait for a real reply.
    EXPECT_NE(captured.find("\"verdict\":\"echo only\",\"exception\":null,\"values\":null,"
                            "\"closed\":\"timeout\""),
              std::string::npos)
        << captured;
}

TEST_F(Console, ColoursOnlyOnATerminalThatTakesThemAndOnlyWithoutNoColor) {
    struct Case {
        bool terminal;
        const char* noColor;  // nullptr: unset
        const char* term;
        bool colours;
    };
    // The first row has colours. Others differ from it in one condition, such as NO_COLOR set to
    // 1, a pipe for output or a dumb terminal, so a failing row points to its cause.
    for (const Case c : {Case{true, nullptr, "xterm", true}, Case{true, "1", "xterm", false},
                         Case{true, "", "xterm", true}, Case{false, nullptr, "xterm", false},
                         Case{true, nullptr, "dumb", false}}) {
        Program::Setup setup = With({"--send", "01", "--port", device});
        setup.outputOnTerminal = c.terminal;
        if (c.noColor != nullptr) {
            setup.environment.emplace_back("NO_COLOR", c.noColor);
        }
        setup.environment.emplace_back("TERM", c.term);
        Program program(MORVIK_PROGRAM, setup);
        const Finished run = program.Wait();
        EXPECT_EQ(run.status, 0) << run.err;
        // The request and its echo print the same bytes, so the colour is what tells them apart:
        // one must be bold red (1;31), the other green (32), each reset before its line ends.
        const bool red = run.out.find("\x1b[1;31m01 \x1b[0m") != std::string::npos;
        const bool green = run.out.find("\x1b[32m01 \x1b[0m") != std::string::npos;
        EXPECT_EQ(red, c.colours) << run.out;
        EXPECT_EQ(green, c.colours) << run.out;
        // Looks for any escape character, not just the two sequences above. Without colours, even
        // a stray reset would fail the row.
        EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.colours) << run.out;
    }
}

TEST_F(Console, RequestsThatCannotBeSentEndWith2AndTheWindowsMessage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each row gives the complete standard error, so order and line ends count too. The same
    // single digit has two messages, depending on --crc. The 22-byte row expects two lines, the
    // CRC hint first and the port's refusal after it. The last row uses 49, one below the smallest
    // delay, while other tests run with 50.
    const std::vector<Case> cases{
        {{"--send", "01 0G"}, "morvik: Error: Could not convert string to send to binary\n"},
        {{"--send", "0"}, "morvik: Error: Could not convert string to send to binary\n"},
        {{"--send", "0", "--crc"}, "morvik: Error: No string or odd number of characters\n"},
        {{"--send", "", "--ascii"}, "morvik: Error: There is not an ASCII string to send\n"},
        {{"--send", "\xD0\x96", "--ascii"},
         "morvik: the request holds \xD0\x96 (U+0416), which Windows-1252 has no byte for\n"},
        // 22 bytes: the port refuses a trigger that long.
        {{"--send", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16"},
         "morvik: not a Modbus RTU frame: its CRC would be D0 6B\nmorvik: Data trigger too "
         "long.\n"},
        {{"--send", "0123456789012345678901", "--ascii"}, "morvik: Data trigger too long.\n"},
        {{"--send", "01", "--delay", "49"},
         "morvik: --delay takes a whole number from 50 to 30000, not '49' (morvik --send --help "
         "lists the options)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--port", device});
        const Finished run = Run(arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, c.message);
        // Requests appear on standard output as they go out, so an empty output stands for a
        // refusal that came before the sending.
        EXPECT_EQ(run.out, "");  // nothing was sent
    }
    // The 21 bytes a trigger takes go.
    const Finished longest =
        Run({"--send", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15", "--port",
             device});
    // Together with the 22-byte row above this holds the limit from both sides: 21 bytes pass, 22
    // are refused.
    EXPECT_EQ(longest.status, 0) << longest.err;
}

TEST_F(Console, APortThatDoesNotOpenEndsWith3NamingTheDeviceAndTheRule) {
    // A name inside the test's own folder, where nothing creates it, so the opening fails on every
    // machine whatever serial devices it has.
    const std::string missing = folder.Path() + "/no-such-device";
    const Finished byPath = Run({"--send", "01", "--port", missing});
    EXPECT_EQ(byPath.status, 3);
    // A device given by its path is reported as COM1. The closing words name the setting that
    // chose the path; the two runs below reach a missing path through the environment and through
    // a --comN option, and expect those named instead.
    EXPECT_EQ(byPath.err,
              "morvik: ERROR: This com port is already in use or does not exist: Serial device " +
                  missing + " (COM1) does not exist (by --port)\n");

    // Run takes no environment, so the setup is built with With, extended by the variable and
    // started by hand.
    Program::Setup setup = With({"--send", "01", "--port", "COM2"});
    setup.environment.emplace_back("MORVIK_COM2", missing);
    Program program(MORVIK_PROGRAM, setup);
    const Finished byEnvironment = program.Wait();
    EXPECT_EQ(byEnvironment.status, 3);
    EXPECT_NE(byEnvironment.err.find("(COM2 is " + missing + ", by MORVIK_COM2)"),
              std::string::npos)
        << byEnvironment.err;

    const Finished byOption = Run({"--send", "01", "--port", "COM4", "--com4", missing + "-4"});
    EXPECT_EQ(byOption.status, 3);
    EXPECT_NE(byOption.err.find("(COM4 is " + missing + "-4, by --com4)"), std::string::npos)
        << byOption.err;
}

TEST_F(Console, ASilentDeviceEndsWith1) {
    testsupport::Pty silent;
    // With false the device reads what arrives and sends nothing back. It is declared after the
    // pseudo-terminal it works on, so it is also destroyed first.
    testsupport::EchoDevice reader(silent, false);
    const Finished run = Run({"--send", "01 02", "--port", silent.path(), "--count", "2", "--delay",
                              "50", "--reply-timeout", "100"});
    EXPECT_EQ(run.status, 1) << run.err;
    // A request without an answer does not stop the run: both are sent, and the failure shows in
    // the status at the end.
    EXPECT_NE(run.out.find("Summary: 2 requests, 0 responses, 0 replies, CRC ok 0 / bad 0 / no "
                           "reply 2, no reply time, 0 interrupted, 0 skipped"),
              std::string::npos)
        << run.out;
    // Two requests of two bytes make four. None of them is zero, so the comparison with a plain C
    // string covers the full length.
    EXPECT_EQ(reader.Received(), "\x01\x02\x01\x02");
}

// The record of a request is written when it goes out, not when its reply window ends.
TEST_F(Console, ARequestIsRecordedAsItIsSent) {
    testsupport::Pty silent;
    testsupport::EchoDevice reader(silent, false);
    // Both the delay and the reply window are 30 s. A record held back until the window closed
    // would miss the 20 s limit of the wait below.
    Program program(MORVIK_PROGRAM,
                    With({"--send", "01 02", "--port", silent.path(), "--json", "--count", "2",
                          "--delay", "30000", "--reply-timeout", "30000"}));
    // Within 20 s, so while the window's 30 s run.
    ASSERT_TRUE(program.WaitForOutput(R"({"type":"TX",)", 20s));
    program.Signal(SIGTERM);
    const Finished run = program.Wait(20s);
    EXPECT_EQ(run.status, 143) << run.err;
    // The signal came before the second request was due, so the result counts one request although
    // --count asked for two.
    EXPECT_NE(run.out.find(R"("requests":1,)"), std::string::npos) << run.out;
}

TEST_F(Console, CtrlCOrSigtermEndsA30SecondPauseAtOnce) {
    // The expected statuses follow the shell's rule of 128 plus the signal number: 2 for SIGINT
    // gives 130, 15 for SIGTERM gives 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        // A count of 0 repeats until something stops the run, so the signal is the one thing that
        // can end it here.
        Program program(MORVIK_PROGRAM, With({"--send", "01", "--port", device, "--count", "0",
                                              "--delay", "30000"}));
        ASSERT_TRUE(program.WaitForOutput("01 \n01 \n"));  // the request and its echo
        const auto before = std::chrono::steady_clock::now();
        program.Signal(signal);
        const Finished run = program.Wait(20s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);  // not the pause's 29.95 s
        EXPECT_EQ(run.status, status) << run.err;
        // The request cut off had its echo: a reply, but no verdict on a window not yet over.
        EXPECT_NE(run.out.find("Summary: 1 requests, 1 responses, 1 replies, CRC ok 0 / bad 0 / "
                               "no reply 0"),
                  std::string::npos)
            << run.out;
        // The line ends right after the skipped figure. A finished window would have added a
        // "verdicts:" list there, as in the first test.
        EXPECT_NE(run.out.find(", 1 interrupted, 0 skipped\n"), std::string::npos) << run.out;
    }
}

TEST_F(Console, ADeviceLostMidRunEndsItWith1) {
    Program program(MORVIK_PROGRAM,
                    With({"--send", "01", "--port", device, "--count", "0", "--delay", "100"}));
    ASSERT_TRUE(program.WaitForOutput("01 \n01 \n"));
    // The plug must end with 0 itself, otherwise the loss of the device would be the result of a
    // crash and the rest of the test would prove little.
    EXPECT_EQ(plug.StopWith(SIGTERM), 0);  // the plug pulled
    const Finished run = program.Wait(20s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is gone."), std::string::npos) << run.err;
    // Every request that went out has its summary, the last one cut short included.
    const auto summaries = Count(run.out, "  ==  request ");
    // How many requests fit in before the device goes is a matter of timing, so the expected total
    // is taken from the output: with 7 summary lines the last one must say "Summary: 7 requests".
    EXPECT_NE(run.out.find("Summary: " + std::to_string(summaries) + " requests"),
              std::string::npos)
        << run.out;
}

TEST_F(Console, AReaderThatGoesAwayEndsTheRunQuietlyWith141) {
    Program program(MORVIK_PROGRAM,
                    With({"--send", "01", "--port", device, "--count", "0", "--delay", "50"}));
    ASSERT_TRUE(program.WaitForOutput("01 \n"));
    // The next request is due within 50 ms, and writing its record then meets a pipe without a
    // reader. The expected 141 is 128 plus 13, the number of SIGPIPE.
    program.CloseOutput();
    const Finished run = program.Wait(20s);
    EXPECT_EQ(run.status, 141);
    EXPECT_EQ(run.err, "");
}

// The same program on serial ports that ser2net serves on the loopback interface, and on a
// plain TCP echo.
TEST_F(Console, OverSer2netEveryExitStatusIsTheLocalPortsOne) {
    testsupport::Pty echoing;
    testsupport::EchoDevice echo(echoing);
    testsupport::Ser2net server(echoing.path());
    // FF introduces a command in telnet, which carries RFC 2217, so a data byte FF has to be
    // doubled on the wire. Two in a row show whether the doubling is done and undone: the device
    // must receive exactly these four bytes, three times over.
    const Finished answered =
        Run({"--send", "01 FF FF 02", "--port", server.Url(), "--count", "3", "--delay", "500"});
    EXPECT_EQ(answered.status, 0) << answered.err;
    EXPECT_NE(answered.out.find("Summary: 3 requests, 3 responses, 3 replies"), std::string::npos)
        << answered.out;
    const std::string request("\x01\xFF\xFF\x02");
    EXPECT_EQ(echo.Received(), request + request + request);

    // While one run holds the port, a second is refused. ser2net says "Port already in use"
    // and resets; when its options cross ours it resets before saying it (the words never
    // reach the wire), so all a client can tell is a close during the negotiation.
    Program holder(MORVIK_PROGRAM, With({"--send", "01", "--port", server.Url(), "--count", "0",
                                         "--delay", "30000"}));
    // The echo proves that the first run has the port open. Without this wait the second run could
    // get there first and be served.
    ASSERT_TRUE(holder.WaitForOutput("01 \n01 \n"));
    const Finished second = Run({"--send", "01", "--port", server.Url()});
    EXPECT_EQ(second.status, 3);
    EXPECT_TRUE(second.err.find("in use by another client") != std::string::npos ||
                second.err.find("closed the connection during the negotiation") !=
                    std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "") << "the refused run sent something";
    holder.Signal(SIGINT);
    EXPECT_EQ(holder.Wait(20s).status, 130);

    testsupport::Pty quiet;
    testsupport::EchoDevice reader(quiet, false);
    testsupport::Ser2net silent(quiet.path());
    const Finished unanswered =
        Run({"--send", "01 02", "--port", silent.Url(), "--reply-timeout", "200"});
    EXPECT_EQ(unanswered.status, 1) << unanswered.err;
    EXPECT_NE(
        unanswered.out.find("1 requests, 0 responses, 0 replies, CRC ok 0 / bad 0 / no reply 1"),
        std::string::npos)
        << unanswered.out;

    // A port number without a listener, so the connection is refused at once and the opening fails
    // with 3, like a missing local device.
    const std::string closed = std::to_string(testsupport::FreePort());
    const Finished refused = Run({"--send", "01", "--port", "rfc2217://127.0.0.1:" + closed});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("127.0.0.1 port " + closed + " refused the connection"),
              std::string::npos)
        << refused.err;

    testsupport::TcpEcho tcp;
    const Finished raw = Run({"--send", "01 FF 02", "--port", tcp.Url()});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(Count(raw.err, "carries raw bytes"), 1u) << raw.err;
}

// A signal during a network opening ends the run at once with its status, and nothing is sent:
// the server here completes the connection and never answers.
TEST_F(Console, ASignalDuringANetworkOpeningEndsItAndNothingIsSent) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        int portNumber = 0;
        const int listener = testsupport::ListenOnLoopback(portNumber);
        Program run(MORVIK_PROGRAM, With({"--send", "41 42 43", "--port",
                                          "rfc2217://127.0.0.1:" + std::to_string(portNumber)}));
        // Returns once the program has connected, so the pause and the signal that follow fall
        // after the connection and before any answer, since this end never writes.
        const int client = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(client, 0);
        std::this_thread::sleep_for(300ms);  // well inside the opening
        const auto signalled = std::chrono::steady_clock::now();
        run.Signal(signal);
        const Finished finished = run.Wait(20s);
        // For the log only; no expectation depends on this figure. The limit is the 20 s given to
        // Wait.
        std::printf(
            "ended %.0f ms after the signal\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled)
                .count());
        EXPECT_EQ(finished.status, 128 + signal) << finished.err << finished.out;
        // What the client sent: its telnet requests, and not the request's bytes.
        std::string got;
        char block[1024];
        // The program has ended, so what it sent is already queued. MSG_DONTWAIT makes the loop
        // stop when the queue is empty (-1) or the connection is closed (0), where a blocking read
        // could hang.
        for (ssize_t n; (n = ::recv(client, block, sizeof block, MSG_DONTWAIT)) > 0;) {
            got.append(block, static_cast<std::size_t>(n));
        }
        // The request 41 42 43 is "ABC" in ASCII, which is easy to look for among the negotiation
        // bytes.
        EXPECT_EQ(got.find("ABC"), std::string::npos);
        ::close(client);
        ::close(listener);
    }
}

// A connection that drops and comes back between requests ends the run with 1: it cannot
// vouch for what it did not see.
TEST_F(Console, ANetworkPortLostBetweenRequestsEndsTheRunWithOne) {
    testsupport::Pty echoing;
    testsupport::EchoDevice echo(echoing);
    testsupport::Ser2net server(echoing.path());
    Program run(MORVIK_PROGRAM, With({"--send", "01 02", "--port", server.Url(), "--count", "0",
                                      "--delay", "300"}));
    ASSERT_TRUE(run.WaitForOutput("01 02 \n01 02 \n"));
    // The first exchange has been seen, so the loss falls into a run that was working. The server
    // is started again at once: even a port that returns must not turn the status back to 0.
    server.Stop();
    server.Start();
    const Finished finished = run.Wait(30s);
    EXPECT_EQ(finished.status, 1) << finished.err;
    EXPECT_NE(finished.err.find("is gone; waiting for it to come back"), std::string::npos)
        << finished.err;
}

// A real Modbus RTU slave (libmodbus) over a pseudo-terminal pair: each verdict and its status.
TEST(ConsoleModbus, EveryRequestMustBeAnsweredWithAGoodFrame) {
    struct Case {
        std::vector<std::string> slave;
        const char* count;
        int status;
        std::string figures;
    };
    // Options for the slave, number of requests, expected status and the figures in the summary.
    // In the last row one of three requests gets a good answer, and that is not enough: the two
    // without a reply make the status 1.
    const std::vector<Case> cases{
        {{}, "1", 0, "1 replies, CRC ok 1 / bad 0 / no reply 0"},
        {{"--silent"}, "1", 1, "0 replies, CRC ok 0 / bad 0 / no reply 1"},
        {{"--change-byte", "3"}, "1", 1, "1 replies, CRC ok 0 / bad 1 / no reply 0"},
        {{"--answer-every", "3"}, "3", 1, "1 replies, CRC ok 1 / bad 0 / no reply 2"},
    };
    for (const Case& c : cases) {
        testsupport::TempFolder folder("morvik-console");
        const recordtest::ModbusSlave slave(c.slave);
        const std::string& device = slave.Path();
        ASSERT_FALSE(device.empty());
        // These tests have no fixture and so no With; folder and arguments are filled in by hand.
        Program::Setup setup;
        setup.folder = folder.Path();
        setup.arguments = {"--send", "01 03 00 00 00 0A", "--crc", "--port",
                           device,   "--count",           c.count, "--delay",
                           "300",    "--reply-timeout",   "300"};
        Program program(MORVIK_PROGRAM, setup);
        const Finished run = program.Wait();
        EXPECT_EQ(run.status, c.status) << c.figures << "\n" << run.out << run.err;
        // The slave's answer counts as a reply but not as a response, hence 0 responses in each
        // row. The plug's echo counts as both.
        EXPECT_NE(run.out.find("Summary: " + std::string(c.count) + " requests, 0 responses, " +
                               c.figures),
                  std::string::npos)
            << run.out;
        // The data is checked where the frame is good. Its third byte, 14, is hexadecimal for 20:
        // ten registers of two bytes each.
        if (c.status == 0) {
            // Ten holding registers from 0: 0100, 0101, ...
            EXPECT_NE(run.out.find("\n01 03 14 01 00 01 01 01 02 "), std::string::npos) << run.out;
        }
    }
}

// The README's example of the record piped to a script, run as it stands there, with the
// slave's terminal for the device it names; what it prints must have the README's shape.
TEST(ConsoleModbus, TheReadmesJsonExampleRunsAsWritten) {
    std::ifstream readme(MORVIK_README);
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);) {
        lines.push_back(line);
    }
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("    $ morvik --send", 0) == 0 &&
               line.find("--json |") != std::string::npos;
    });
    ASSERT_NE(at, lines.end()) << "no JSON example in " << MORVIK_README;
    std::string command;
    std::size_t quotes = 0;
    // Collects the command until its single quotes pair up. A script opened by a quote on the
    // first line leaves the count odd, so the following lines are added, with their line breaks,
    // up to the one that closes it.
    for (; at != lines.end(); ++at) {
        const std::string line = at->substr(command.empty() ? 6 : 4);  // "    $ " or "    "
        command += (command.empty() ? "" : "\n") + line;
        quotes += static_cast<std::size_t>(std::count(line.begin(), line.end(), '\''));
        if (quotes % 2 == 0) {
            break;
        }
    }
    // Reached with at on the end if the quote is never closed.
    ASSERT_NE(at, lines.end());
    std::vector<std::string> shown;
    // Steps past the command's last line, then takes the indented lines below it as the expected
    // output, up to the first line without four leading spaces.
    for (++at; at != lines.end() && at->rfind("    ", 0) == 0; ++at) {
        shown.push_back(at->substr(4));
    }
    ASSERT_FALSE(shown.empty());

    const recordtest::ModbusSlave slave({});
    ASSERT_EQ(command.rfind("morvik ", 0), 0u) << command;
    // Replaces the 6 letters of "morvik" and keeps the space after them. The device is looked up
    // afterwards because this changes the offsets; its name is the 12 characters replaced below.
    command.replace(0, 6, MORVIK_PROGRAM);
    const auto device = command.find("/dev/ttyUSB0");
    ASSERT_NE(device, std::string::npos) << "the example names no device: " << command;
    command.replace(device, 12, slave.Path());
    testsupport::TempFolder folder("morvik-readme");
    Program::Setup setup;
    setup.folder = folder.Path();
    // The example is a pipeline, so a shell has to run it. The status is then that of the last
    // command, the script, and not morvik's own.
    setup.arguments = {"-c", command};
    Program program("/bin/sh", setup);
    const Finished run = program.Wait();
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    EXPECT_EQ(run.err, "");
    // The README's lines with every number free to differ.
    std::vector<std::string> got;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        got.push_back(line);
    }
    // The loop below uses one index for both lists, so unequal lengths must end the test here.
    ASSERT_EQ(got.size(), shown.size()) << run.out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        std::string pattern;
        for (const char ch : shown[i]) {
            if (std::isdigit(static_cast<unsigned char>(ch)) != 0) {
                // Writes one [0-9]+ for a whole run of digits by checking whether the pattern
                // already ends in those 6 characters. So "+12.5 ms" becomes \+[0-9]+\.[0-9]+ ms,
                // and 7.25 fits it as well. The size test comes first, as the subtraction would
                // wrap around on a shorter pattern.
                if (pattern.size() < 6 || pattern.substr(pattern.size() - 6) != "[0-9]+") {
                    pattern += "[0-9]+";
                }
            } else {
                pattern +=
                    std::string(std::strchr(".^$|()[]{}*+?\\", ch) != nullptr ? "\\" : "") + ch;
            }
        }
        EXPECT_TRUE(std::regex_match(got[i], std::regex(pattern))) << got[i] << "\n" << shown[i];
    }
}

// Each request's reply time as a summary line gives it: "request N ... reply +T ms".
std::vector<std::string> ReplyTimes(const std::string& text) {
    std::vector<std::string> times;
    for (auto at = text.find("  ==  request "); at != std::string::npos;
         at = text.find("  ==  request ", at + 1)) {
        // Starts at the marker and drops what stands before it on the line, so summaries from
        // different outputs can be compared. The marker is 14 characters long, so the request
        // number begins at 14; "reply +12.345 ms" in the summary of request 3 gives "request 3:
        // reply +12.345 ms".
        const std::string line = text.substr(at, text.find('\n', at) - at);
        const auto number = line.substr(14, line.find(' ', 14) - 14);
        const auto reply = line.find("  reply +");
        times.push_back("request " + number + ": " +
                        (reply == std::string::npos
                             ? std::string("none")
                             : line.substr(reply + 2, line.find(" ms", reply) + 3 - reply - 2)));
    }
    return times;
}

// One stamp for every consumer of the record: standard output and the capture file agree to
// the microsecond on every reply time.
TEST(ConsoleModbus, StdoutAndTheCaptureGiveEachRequestTheSameReplyTime) {
    testsupport::TempFolder folder("morvik-console");
    const recordtest::ModbusSlave slave({});
    ASSERT_FALSE(slave.Path().empty());
    const std::string file = folder.Path() + "/run.log";
    Program::Setup setup;
    setup.folder = folder.Path();
    setup.arguments = {"--send",     "01 03 00 00 00 0A", "--crc", "--port",
                       slave.Path(), "--count",           "5",     "--delay",
                       "150",        "--reply-timeout",   "100",   "--capture",
                       file};
    Program program(MORVIK_PROGRAM, setup);
    const Finished run = program.Wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::ifstream in(file);
    const std::string captured((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const std::vector<std::string> printed = ReplyTimes(run.out);
    ASSERT_EQ(printed.size(), 5u) << run.out;
    // Without this check two outputs that both lack a reply time would compare as equal below and
    // prove nothing.
    for (const std::string& time : printed) {
        EXPECT_EQ(time.find("none"), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReplyTimes(captured), printed) << captured;
}

}  // namespace
