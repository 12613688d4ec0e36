// morvik --send judging real replies: a Modbus RTU slave on libmodbus (and its faults played by
// the relay in front of it) and the loop-back plug; each verdict in both capture forms and the
// JSON fields, replies that end the run early, master pacing, --expect and the JUnit report.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "JunitText.h"
#include "record/ModbusSlave.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackProcess.h"
#include "support/Pty.h"
#include "support/TempFolder.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;
using consoletest::ReadJunit;
using consoletest::ReadJunitOutcomes;

// Drives the program's --send mode against a child process that plays the device, then checks that
// exit status, standard output, capture file and JUnit report tell the same story. Each test
// starts its own slave or plug, takes the device path from it and passes that as --port. Tests
// that need only the finished result call Run, which waits for the end. Those that must act in the
// middle of a run build a Program, wait for a known line of output, interfere, and then call Wait.
// Captures and reports go into the fixture's folder under a few fixed names, so a test that runs
// the program several times has to remove or overwrite them.
class Verdicts : public consoletest::FolderFixture {
  protected:
    Verdicts() : FolderFixture("morvik-verdicts") {}

    static std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
        return testsupport::LinesWith(text, what);
    }

    // The number after "key": in a JSON object's line.
    static long long JsonNumber(const std::string& line, const std::string& key) {
        // Finds the first "key": in the line and reads the digits after it. The 3 covers the two
        // quotes and the colon, so for reply_us the number starts 8 + 3 = 11 characters on. A
        // missing key gives -1 and a null value gives 0, since atoll stops at the first character
        // that is no digit; a caller that expects a real time can therefore test for more than 0.
        const auto at = line.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 3);
    }
};

// One request with what it must lead to. The members are filled by position, so a row may stop at
// the last one that differs from its default, but a row that passes has to spell out all of them
// to reach its status of 0.
struct Case {
    const char* what;
    std::vector<std::string> slave;  // the slave's options; {"plug", ...}: the loop-back plug's
    std::string request;             // sent with --crc
    std::vector<std::string> options;
    // Looked for word for word in the text capture and, between quotes, in the JSON. It is put
    // into the JSON without escaping.
    std::string verdict;
    // This and values are raw JSON text, set in without quotes: null, a number such as 2, or a
    // list such as [256,257].
    std::string exception = "null";
    std::string values = "null";
    // How the reply window ended: "complete" when the reply was judged whole, "timeout" when the
    // window ran its full length.
    std::string closed = "complete";
    // The exit status. The default is that of a run whose verdict counts as a failure.
    int status = 1;
};

// Runs every row twice against the same slave or plug, once for each capture form, and expects the
// same verdict from both runs.
TEST_F(Verdicts, EachVerdictInBothCaptureFormsAndTheJsonFields) {
    // The figures follow from the frames. Reading 2 registers gives 9 bytes: unit, function, byte
    // count, 4 of data and 2 of CRC. So dropping 2 leaves "7 of 9", and sending the frame twice
    // leaves 9 trailing. Registers 0 and 1 hold 0x0100 and 0x0101, hence [256,257]. A request for
    // 0x0A coils gives ten values, on at every third. In "unexpected at byte 4" the bytes are
    // counted from 1.
    const std::vector<Case> cases = {
        {"answered", {}, "01 03 00 00 00 02", {}, "CRC ok", "null", "[256,257]", "complete", 0},
        {"coils",
         {},
         "01 01 00 00 00 0A",
         {},
         "CRC ok",
         "null",
         "[1,0,0,1,0,0,1,0,0,1]",
         "complete",
         0},
        {"write answered",
         {},
         "01 06 00 01 00 03",
         {"--echo", "no"},
         "CRC ok",
         "null",
         "null",
         "complete",
         0},
        // Its reply is its copy, which an echoing line would give as well.
        {"write answered, line not known",
         {},
         "01 06 00 01 00 03",
         {},
         "echo or reply",
         "null",
         "null",
         "timeout"},
        // Address 100 is past the slave's 100 registers.
        {"refused", {}, "01 03 00 64 00 0A", {}, "exception 02 (illegal data address)", "2"},
        {"a changed byte", {"--change-byte", "4"}, "01 03 00 00 00 02", {}, "CRC bad"},
        {"another unit", {"--reply-unit", "2"}, "01 03 00 00 00 02", {}, "wrong unit"},
        {"another function", {"--reply-function", "4"}, "01 03 00 00 00 02", {}, "wrong function"},
        {"short",
         {"--drop-last", "2"},
         "01 03 00 00 00 02",
         {},
         "short reply (7 of 9 bytes)",
         "null",
         "null",
         "timeout"},
        {"long",
         {"--extra", "2"},
         "01 03 00 00 00 02",
         {},
         "trailing 2 bytes",
         "null",
         "[256,257]"},
        {"two frames",
         {"--twice"},
         "01 03 00 00 00 02",
         {},
         "trailing 9 bytes",
         "null",
         "[256,257]"},
        {"silent", {"--silent"}, "01 03 00 00 00 02", {}, "no reply", "null", "null", "timeout"},
        {"no fixed length", {}, "01 11", {}, "CRC ok", "null", "null", "complete", 0},
        {"slow",
         {"--delay-ms", "150"},
         "01 03 00 00 00 02",
         {},
         "CRC ok",
         "null",
         "[256,257]",
         "complete",
         0},
        {"broadcast", {}, "00 06 00 01 00 03", {}, "broadcast", "null", "null", "timeout", 0},
        {"no echo where one is due", {}, "01 03 00 00 00 02", {"--echo", "yes"}, "no echo"},
        {"expected",
         {},
         "01 03 00 00 00 02",
         {"--expect", "01 03 04 01 ?? 01"},
         "CRC ok",
         "null",
         "[256,257]",
         "complete",
         0},
        {"unexpected",
         {},
         "01 03 00 00 00 02",
         {"--expect", "01 03 04 02"},
         "unexpected at byte 4 (got 01, want 02)",
         "null",
         "[256,257]"},
        // An expected verdict is the one pass.
        {"exception expected",
         {},
         "01 03 00 64 00 0A",
         {"--expect-exception", "2"},
         "exception 02 (illegal data address)",
         "2",
         "null",
         "complete",
         0},
        {"another exception expected",
         {},
         "01 03 00 64 00 0A",
         {"--expect-exception", "3"},
         "exception 02 (illegal data address), want exception 03",
         "2"},
        {"another unit stays silent",
         {},
         "02 03 00 00 00 02",
         {"--expect-verdict", "no reply"},
         "no reply",
         "null",
         "null",
         "timeout",
         0},
        {"answered where silence is expected",
         {},
         "01 03 00 00 00 02",
         {"--expect-verdict", "no reply"},
         "CRC ok, want no reply",
         "null",
         "[256,257]"},
        // The loop-back plug: its echo alone.
        {"plug: a read", {"plug"}, "01 03 00 00 00 02", {}, "echo only", "null", "null", "timeout"},
        {"plug: a read, echo yes",
         {"plug"},
         "01 03 00 00 00 02",
         {"--echo", "yes"},
         "no reply",
         "null",
         "null",
         "timeout"},
        {"plug: a read, echo no", {"plug"}, "01 03 00 00 00 02", {"--echo", "no"}, "CRC bad"},
        // Its lone copy may be the echo or the reply: nothing has shown the line yet.
        {"plug: a write",
         {"plug"},
         "01 06 00 01 00 03",
         {},
         "echo or reply",
         "null",
         "null",
         "timeout"},
        {"plug: a write, echo no",
         {"plug"},
         "01 06 00 01 00 03",
         {"--echo", "no"},
         "CRC ok",
         "null",
         "null",
         "complete",
         0},
        {"plug: echo and reply",
         {"plug", "--reply", "01 03 04 01 00 01 01 3B 9F"},
         "01 03 00 00 00 02",
         {"--echo", "yes"},
         "CRC ok",
         "null",
         "[256,257]",
         "complete",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The word "plug" only selects the device; it is left out of the options handed to the
        // process below. The test for an empty list must come first, as many rows have no slave
        // options at all.
        const bool plugged = !c.slave.empty() && c.slave[0] == "plug";
        // Declared outside the branches so that the chosen process lives through both runs of the
        // row and ends with it. The other pointer stays null.
        std::unique_ptr<testsupport::LoopbackProcess> plug;
        std::unique_ptr<recordtest::ModbusSlave> slave;
        std::string device;
        if (plugged) {
            plug = std::make_unique<testsupport::LoopbackProcess>(
                MORVIK_LOOPBACK, std::vector<std::string>(c.slave.begin() + 1, c.slave.end()));
            device = plug->FirstLine();
        } else {
            slave = std::make_unique<recordtest::ModbusSlave>(c.slave);
            device = slave->Path();
        }
        // An ASSERT leaves the whole test, not just this row, so a device that does not start also
        // ends the rows after it.
        ASSERT_FALSE(device.empty());
        // The tail of a JSON summary, closing brace included. For the refused read it is
        // "verdict":"exception 02 (illegal data
        // address)","exception":2,"values":null,"closed":"complete"}. It is compared with
        // ends_with, so the order of these four fields matters, and a field added after closed
        // would fail every row.
        const std::string fields = "\"verdict\":\"" + c.verdict +
                                   "\",\"exception\":" + c.exception + ",\"values\":" + c.values +
                                   ",\"closed\":\"" + c.closed + "\"}";
        // The file's extension is the only difference between the two runs: .log is checked as the
        // text form, .jsonl as the JSON form.
        for (const std::string& capture :
             {folder.Path() + "/run.log", folder.Path() + "/run.jsonl"}) {
            // The timeout of 400 ms must stay well above the slow slave's 150 ms, yet short,
            // because each silent row waits it out twice.
            std::vector<std::string> arguments{
                "--send", c.request,   "--crc", "--port",          device,
                "--json", "--capture", capture, "--reply-timeout", "400"};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const Finished run = Run(arguments);
            EXPECT_EQ(run.status, c.status) << run.err;
            const auto json = LinesWith(run.out, "{\"type\":\"summary\"");
            // Without --count there is one request and so one summary. The size has to be asserted
            // before json[0] is used.
            ASSERT_EQ(json.size(), 1u) << run.out;
            EXPECT_TRUE(json[0].ends_with(fields)) << json[0];
            const std::string captured = testsupport::Slurp(capture);
            const auto summaries =
                LinesWith(captured, capture.ends_with(".log") ? "  ==  " : "\"summary\"");
            ASSERT_EQ(summaries.size(), 1u) << captured;
            if (capture.ends_with(".log")) {
                // The two spaces in front make the verdict a whole column. Without them "CRC ok,
                // want no reply" would also pass for "no reply".
                EXPECT_TRUE(summaries[0].ends_with("  " + c.verdict)) << summaries[0];
            } else {
                EXPECT_TRUE(summaries[0].ends_with(fields)) << summaries[0];
            }
            // The run's totals must hold this one verdict, counted once, and nothing else: the
            // braces on both sides rule out a second entry.
            EXPECT_NE(run.out.find(",\"verdicts\":{\"" + c.verdict + "\":1},\"exit_status\":"),
                      std::string::npos)
                << run.out;
            // The next row uses the same two names. With the file gone, the count of one summary
            // cannot include a line from an earlier row.
            std::remove(capture.c_str());
        }
    }
}

TEST_F(Verdicts, TheTextViewShowsTheValuesReadAsMbpollDoes) {
    const recordtest::ModbusSlave slave({});
    // Registers n hold 0x0100 + n; coils n are on where n % 3 == 0. Each shown by its reference,
    // the address counted from 1.
    for (const auto& [request, values] :
         {std::pair<std::string, std::string>{"01 03 00 05 00 02", "[6]: \t261\n[7]: \t262\n"},
          std::pair<std::string, std::string>{"01 01 00 00 00 04",
                                              "[1]: \t1\n[2]: \t0\n[3]: \t0\n[4]: \t1\n"}}) {
        const Finished run = Run({"--send", request, "--crc", "--port", slave.Path()});
        EXPECT_EQ(run.status, 0) << run.err;
        // The values must follow directly on the line that ends in the verdict, so the search text
        // spans the line break. Address 5 appears as [6] with 0x0105 = 261.
        EXPECT_NE(run.out.find("  CRC ok\n" + values), std::string::npos) << run.out;
    }
    // With --echo no the slave's answer is taken as a reply, not as a possible echo, so this is an
    // answered request that still must show no values.
    const Finished write =
        Run({"--send", "01 06 00 01 00 03", "--crc", "--echo", "no", "--port", slave.Path()});
    EXPECT_EQ(write.out.find("]: \t"), std::string::npos) << write.out;  // a write reads nothing
}

// A quiet run past 2 s shows its progress on a terminal's standard error, and takes it away.
TEST_F(Verdicts, ALongQuietRunShowsItsProgressOnATerminal) {
    const recordtest::ModbusSlave slave({});
    const testsupport::Pty terminal;
    // Thirty requests 150 ms apart take at least 29 x 150 ms = 4.35 s, well past the 2 s after
    // which progress appears.
    Program::Setup setup = With({"--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(),
                                 "--count", "30", "--delay", "150", "--wait-reply", "--quiet"});
    // Only standard error goes to the terminal. Standard output stays on the pipe, so the summary
    // can be checked apart from the progress.
    setup.errorDescriptor = terminal.slave();
    Program program(MORVIK_PROGRAM, setup);
    const Finished run = program.Wait(30s);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string shown;
    char buffer[4096];
    // The terminal is read only after the program has ended, so all its progress text has to fit
    // into the terminal's buffer. If it did not, the program would block on the write until Wait
    // killed it.
    for (ssize_t n; (n = ::read(terminal.master(), buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    // Each update goes back to the start of the line with \r and clears the rest with ESC[K, so a
    // shorter text leaves nothing of a longer one.
    EXPECT_NE(shown.find("\rrequest "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 30, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" passed, 0 failed\x1b[K"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;  // gone at the end
    // rfind with position 0 matches only at the very start: a quiet run prints nothing before its
    // summary.
    EXPECT_EQ(run.out.rfind("Summary: 30 requests", 0), 0u) << run.out;
}

TEST_F(Verdicts, ASingleAnsweredRequestEndsLongBeforeItsTimeout) {
    const recordtest::ModbusSlave slave({});
    const auto started = std::chrono::steady_clock::now();
    const Finished run = Run({"--send", "01 03 00 00 00 0A", "--crc", "--port", slave.Path(),
                              "--reply-timeout", "5000", "--json"});
    // The time includes starting the program and opening the port. Ten registers make a reply of 5
    // + 2 x 10 = 25 bytes, a length known from the request, so the window can close on the last
    // byte.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"closed\":\"complete\""), std::string::npos) << run.out;
    // An answer comes in milliseconds; the timeout is 5 s. Generous for a loaded machine.
    EXPECT_LT(took, 2500ms);
}

TEST_F(Verdicts, AReplyOfNoFixedLengthIsWholeAfterThreeAndAHalfQuietCharacters) {
    const recordtest::ModbusSlave slave({});
    // 300 baud, 8N2: 11 bits a character, 3.5 of them 128.3 ms.
    const Finished run = Run({"--send", "01 11", "--crc", "--port", slave.Path(), "--baud", "300",
                              "--reply-timeout", "5000", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rx = LinesWith(run.out, "{\"type\":\"RX\"");
    const auto summary = LinesWith(run.out, "{\"type\":\"summary\"");
    ASSERT_FALSE(rx.empty());
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("\"verdict\":\"CRC ok\""), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("\"closed\":\"complete\""), std::string::npos) << summary[0];
    // The silence between the last received piece and the close of the window. The last RX line is
    // the one that counts, because a reply may arrive in several pieces. The lower bound is 128.3
    // ms rounded down.
    const long long quiet =
        JsonNumber(summary[0], "since_open_us") - JsonNumber(rx.back(), "since_open_us");
    EXPECT_GE(quiet, 128'000);
    EXPECT_LT(quiet, 2'500'000);  // long before the timeout; generous for a loaded machine
}

TEST_F(Verdicts, WaitReplyAnswersEveryRequestWhereFixedPacingDoesNot) {
    const recordtest::ModbusSlave slave({"--delay-ms", "20"});  // slower than the pause of 0
    const std::vector<std::string> common{
        "--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(), "--count",
        "100",    "--delay",           "50",    "--quiet"};
    // Both runs share the slave and the arguments; only --wait-reply differs, so the change from
    // status 0 to 1 comes from that option.
    std::vector<std::string> waiting = common;
    waiting.emplace_back("--wait-reply");
    const Finished paced = Run(waiting);
    EXPECT_EQ(paced.status, 0) << paced.err;
    EXPECT_NE(paced.out.find("Summary: 100 requests, 0 responses, 100 replies, CRC ok 100 / bad 0 "
                             "/ no reply 0, "),
              std::string::npos)
        << paced.out;
    EXPECT_NE(paced.out.find(", verdicts: CRC ok 100\n"), std::string::npos) << paced.out;

    const Finished fixed = Run(common);
    EXPECT_EQ(fixed.status, 1) << fixed.err;
    // How many are answered without waiting depends on timing, so the test asks only that it is
    // not all 100. The space after the number ties the text to the count of good replies.
    EXPECT_EQ(fixed.out.find("CRC ok 100 "), std::string::npos) << fixed.out;
}

TEST_F(Verdicts, TheJunitReportHasATestcaseForEachRequestAndAFailureForEachFailing) {
    const recordtest::ModbusSlave slave({"--answer-every", "2"});
    const std::string report = folder.Path() + "/report.xml";
    const Finished run =
        Run({"--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(), "--count", "4",
             "--delay", "200", "--reply-timeout", "100", "--junit", report, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = testsupport::Lines(ReadJunit(report));
    ASSERT_EQ(lines.size(), 5u) << ReadJunit(report);
    // After the name and the request come the numbers of tests, failures and errors. C4 0B is the
    // CRC that --crc appended.
    EXPECT_EQ(lines[0], "testsuite " + slave.Path() + " 01 03 00 00 00 02 C4 0B 4 2 0");
    const auto summaries = LinesWith(run.out, "{\"type\":\"summary\"");
    ASSERT_EQ(summaries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The slave answers every second request beginning with the first, so indexes 0 and 2 pass
        // and 1 and 3 fail.
        const bool answered = i % 2 == 0;
        const std::string head = "request " + std::to_string(i + 1) + " ";
        EXPECT_TRUE(lines[i + 1].starts_with(head)) << lines[i + 1];
        // Timed from the request's last byte on the wire to its window's close: an unanswered
        // one waited out its whole timeout.
        EXPECT_TRUE(lines[i + 1].ends_with(answered ? " passed" : " 0.100000 failure: no reply"))
            << lines[i + 1];
        if (answered) {
            const double seconds = std::atof(lines[i + 1].c_str() + head.size());
            // The report gives seconds and the JSON whole microseconds. The half microsecond
            // absorbs what is lost when a decimal fraction is turned into a double and multiplied
            // back.
            EXPECT_GE(seconds * 1e6 + 0.5, double(JsonNumber(summaries[i], "reply_us")))
                << lines[i + 1] << summaries[i];
            EXPECT_LT(seconds, 0.1) << lines[i + 1];
        }
    }
}

// Every request the run planned is in the report, so that it never reads as passed when the run
// did not; a refusal writes none.
TEST_F(Verdicts, EveryEndLeavesAReportWithEveryPlannedRequest) {
    // One path serves all the blocks, so each run that writes a report must replace the one before
    // it.
    const std::string report = folder.Path() + "/report.xml";
    const std::vector<std::string> four{
        "--send", "01 03 00 00 00 02", "--crc",   "--count", "4", "--delay",
        "300",    "--wait-reply",      "--junit", report};
    {
        // The line lost after the second request: the two never sent are errors naming it.
        testsupport::LoopbackProcess slave(MORVIK_MODBUS_SLAVE, {});
        const std::string device = slave.FirstLine();
        std::vector<std::string> arguments = four;
        arguments.insert(arguments.end(), {"--port", device});
        Program program(MORVIK_PROGRAM, With(arguments));
        // The pause of 300 ms after this line is the time in which the slave can be killed before
        // request 3 goes out.
        ASSERT_TRUE(program.WaitForOutput("==  request 2 "));
        (void)slave.StopWithSignal(SIGKILL);
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto lines = testsupport::Lines(ReadJunitOutcomes(report));
        ASSERT_EQ(lines.size(), 5u) << ReadJunitOutcomes(report);
        // The kill may land before request 3 is sent or while it is under way, so it can count as
        // an error, a failure or both. The total of 4 holds in each case.
        EXPECT_TRUE(lines[0].ends_with(" 4 0 2 0") || lines[0].ends_with(" 4 1 2 0") ||
                    lines[0].ends_with(" 4 1 1 0"))
            << lines[0];
        // Request 4 is the one that cannot have been sent however the timing falls, so it alone is
        // checked by its text.
        EXPECT_NE(lines[4].find("request 4|"), std::string::npos) << lines[4];
        EXPECT_NE(lines[4].find("|error|not run: "), std::string::npos) << lines[4];
    }
    {
        // A port that does not open: each planned request an error with the opening's message.
        std::vector<std::string> arguments = four;
        arguments.insert(arguments.end(), {"--port", folder.Path() + "/no-such-device"});
        const Finished run = Run(arguments);
        EXPECT_EQ(run.status, 3) << run.err;
        const auto lines = testsupport::Lines(ReadJunitOutcomes(report));
        ASSERT_EQ(lines.size(), 5u) << ReadJunitOutcomes(report);
        EXPECT_TRUE(lines[0].ends_with(" 4 0 4 0")) << lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find("|error|"), std::string::npos) << lines[i];
            EXPECT_NE(lines[i].find("no-such-device"), std::string::npos) << lines[i];
        }
    }
    {
        // A capture that the disk cannot take: an error testcase says so.
        const recordtest::ModbusSlave slave({});
        const std::string capture = folder.Path() + "/run.jsonl";
        std::vector<std::string> arguments = four;
        arguments.insert(arguments.end(), {"--port", slave.Path(), "--capture", capture});
        Finished run;
        {
            // The inner scope holds the limit for the run alone. The result is declared outside
            // it, so it can be checked afterwards.
            const testsupport::FileSizeLimit full(
                1500);  // the capture goes past it, the report not
            ASSERT_TRUE(full.Set());
            run = Run(arguments);
        }
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string outcomes = ReadJunitOutcomes(report);
        EXPECT_NE(outcomes.find("\ncapture|"), std::string::npos) << outcomes;
        EXPECT_NE(outcomes.find("|error|The capture into " + capture + " failed\n"),
                  std::string::npos)
            << outcomes;
        std::remove(capture.c_str());
    }
    {
        // A request the port refuses (exit 2): no report at all.
        std::remove(report.c_str());
        const recordtest::ModbusSlave slave({});
        const Finished run =
            Run({"--send", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16",
                 "--port", slave.Path(), "--junit", report});
        EXPECT_EQ(run.status, 2) << run.err;
        // The text for a file that does not exist. It proves something only because the report of
        // the block before was removed first.
        EXPECT_EQ(ReadJunitOutcomes(report), "missing\n");
    }
}

TEST_F(Verdicts, AfterSigtermTheReportAndTheTotalsAgreeWithTheSummaries) {
    // The statuses are 128 plus the signal's number: 128 + 15 for SIGTERM, 128 + 2 for SIGINT.
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        const recordtest::ModbusSlave slave({"--delay-ms", "30"});
        const std::string report = folder.Path() + "/report.xml";
        Program program(MORVIK_PROGRAM,
                        With({"--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(),
                              "--count", "0", "--delay", "50", "--wait-reply", "--junit", report}));
        ASSERT_TRUE(program.WaitForOutput("==  request 5 "));
        program.Signal(signal);
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.status, status) << run.err;
        // The two leading spaces in these three searches pick the summary lines. The totals line
        // has a single space before "CRC ok" and "interrupted", so it is not counted.
        const auto summaries = LinesWith(run.out, "  ==  request ");
        const auto passed = LinesWith(run.out, "  CRC ok");
        const auto cut = LinesWith(run.out, "  interrupted");
        // The signal may fall into an open reply window or into the pause between requests, so one
        // request is cut short or none.
        EXPECT_LE(cut.size(), 1u);
        EXPECT_EQ(passed.size() + cut.size(), summaries.size()) << run.out;
        const std::string totals = "Summary: " + std::to_string(summaries.size()) + " requests";
        EXPECT_NE(run.out.find(totals), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", " + std::to_string(cut.size()) + " interrupted, 0 skipped, " +
                               "verdicts: CRC ok " + std::to_string(passed.size()) + "\n"),
                  std::string::npos)
            << run.out;
        const auto lines = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(lines.size(), summaries.size() + 1) << ReadJunit(report);
        // An interrupted request counts as an error, not as a failure. With six requests and the
        // last one cut the line ends in "6 0 1".
        const std::string counts =
            std::to_string(summaries.size()).append(" 0 ").append(std::to_string(cut.size()));
        EXPECT_TRUE(lines[0].ends_with(counts)) << lines[0];
    }
}

TEST_F(Verdicts, StdoutCaptureAndReportAgreeOnEachRequestsTimes) {
    const recordtest::ModbusSlave slave({});
    const std::string capture = folder.Path() + "/run.jsonl";
    const std::string report = folder.Path() + "/report.xml";
    const Finished run =
        Run({"--send", "01 03 00 00 00 02", "--crc", "--port", slave.Path(), "--count", "5",
             "--delay", "100", "--json", "--capture", capture, "--junit", report});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto printed = LinesWith(run.out, "{\"type\":\"summary\"");
    const auto captured = LinesWith(testsupport::Slurp(capture), "{\"type\":\"summary\"");
    const auto reported = testsupport::Lines(ReadJunit(report));
    ASSERT_EQ(printed.size(), 5u);
    ASSERT_EQ(captured.size(), 5u);
    ASSERT_EQ(reported.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        // Standard output gives the reference value. A missing or null reply_us would read as -1
        // or 0, so the check for more than 0 keeps two absent values from passing as equal.
        const long long us = JsonNumber(printed[i], "reply_us");
        EXPECT_GT(us, 0);
        EXPECT_EQ(JsonNumber(captured[i], "reply_us"), us) << i;
        // The report's time runs to the window's close, at or after the reply's first byte.
        const std::string head = "request " + std::to_string(i + 1) + " ";
        ASSERT_TRUE(reported[i + 1].starts_with(head)) << reported[i + 1];
        const double seconds = std::atof(reported[i + 1].c_str() + head.size());
        EXPECT_GE(seconds * 1e6 + 0.5, double(us)) << reported[i + 1] << " " << us;
        EXPECT_LT(seconds, 1.0) << reported[i + 1];  // complete long before its timeout
    }
}

}  // namespace
