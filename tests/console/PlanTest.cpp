// morvik --plan as a program against the libmodbus slave and the loop-back plug: every request
// kind and check passing and failing with its text in the text view, the JSON Lines and the
// JUnit report (read by Python's xml.etree), the ends of a run and what each leaves in the
// report, plan faults refused before anything opens, the echo rule learnt over the steps, and a
// capture replayed.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "JunitText.h"
#include "record/ModbusSlave.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackProcess.h"
#include "support/NetworkServers.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;
using testsupport::LinesWith;

// Each test here writes a plan into the fixture's folder, runs the program on it against a slave,
// a plug or a port that fails, and judges the exit status, the two output streams and the JUnit
// report. The statuses the tests pin down are 0 when all steps passed, 1 for a failed check or a
// failure during the run, 2 for a refusal, 3 for a port that does not open, and 128 plus the
// signal's number.
class Plans : public consoletest::FolderFixture {
  protected:
    Plans() : FolderFixture("morvik-plans") {}

    // Returns the full path for --plan. Writing the same name again replaces the file. The stream
    // is a temporary, so the text is flushed and the file closed at the end of that statement,
    // before a program can read it.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = folder.Path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // The first line holds the plan's name and the counts of tests, failures, errors and skipped
    // cases. After it comes one line for each case: step, plan file, outcome and, unless it
    // passed, a message, parted by "|". Without a report the text is "missing".
    static std::string ReadJunit(const std::string& path) {
        return consoletest::ReadJunitOutcomes(path);
    }
};

// Registers 0..99 of the slave hold 0x0100 + n; coils follow n % 3 == 0.
const char* const kEveryKind = R"(name = "every kind"
unit = 1
reply-timeout = 400

[[step]]
name = "holding"
read-holding = { address = 0, count = 2 }
values = [256, 257]
max-reply = 500

[[step]]
name = "input"
read-input = { address = 2, count = 2 }
fields = [{ name = "pair", offset = 0, type = "u32", order = "ABCD", equals = 16908547 },
          { name = "volts", offset = 1, type = "u16", scale = 0.01, min = 2.5, max = 2.6 }]

[[step]]
name = "coils"
read-coils = { address = 0, count = 4 }
values = [1, 0, 0, 1]

[[step]]
name = "inputs"
read-discrete-inputs = { address = 0, count = 2 }

[[step]]
name = "one coil"
write-coil = { address = 1, value = true }

[[step]]
name = "one register"
write-register = { address = 10, value = 7 }

[[step]]
name = "registers"
write-registers = { address = 20, values = [1, 2, 3] }

[[step]]
name = "read back"
read-holding = { address = 20, count = 3 }
values = [1, 2, 3]

[[step]]
name = "coils written"
write-coils = { address = 30, values = [true, false, true] }

[[step]]
name = "raw"
send = "01 03 00 00 00 01"
crc = true
expect = "01 03 02 01 ??"
repeat = 3

[[step]]
name = "refused"
read-holding = { address = 100, count = 1 }
expect-exception = 2

[[step]]
name = "another unit stays silent"
unit = 2
read-holding = { address = 0, count = 1 }
expect-verdict = "no reply"
)";

// The same plan runs twice, first for the text view and the report, then for JSON Lines. Its 12
// steps make 14 requests, because "raw" repeats 3 times and the other 11 are sent once.
TEST_F(Plans, EveryRequestKindAndCheckPassesInEveryOutput) {
    const recordtest::ModbusSlave slave({});
    const std::string plan = Write("every.toml", kEveryKind);
    const std::string report = folder.Path() + "/report.xml";
    const Finished text = Run({"--plan", plan, "--port", slave.Path(), "--junit", report});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    // The plan gives only an address and a count; the unit, the function code and the CRC C4 0B
    // are added before sending.
    EXPECT_NE(text.out.find("holding  TX 01 03 00 00 00 02 C4 0B  RX 01 03 04 01 00 01 01 3B 9F  "
                            "reply "),
              std::string::npos)
        << text.out;
    // Registers 0 and 1 hold 0x0100 and 0x0101, which are 256 and 257. The text view numbers the
    // values from 1, whatever address was read.
    EXPECT_NE(text.out.find("[1]: \t256\n[2]: \t257\n"), std::string::npos) << text.out;
    // "pair" joins registers 2 and 3, 0x0102 and 0x0103, high word first: 0x01020103 is 16908547.
    // "volts" starts one register later, so it is 0x0103, 259, times 0.01, which lies within 2.5
    // to 2.6.
    EXPECT_NE(text.out.find("pair: 16908547\nvolts: 2.59\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("raw (3 of 3)  TX "), std::string::npos) << text.out;
    // The refused step and the silent one count as passed too, because the exception and the
    // missing reply are what they expect.
    EXPECT_NE(text.out.find("Plan every kind. Summary: 12 steps, 12 passed, 0 failed, 0 "
                            "interrupted, 0 not run, 0 errors, 14 requests\n"),
              std::string::npos)
        << text.out;

    const auto cases = testsupport::Lines(ReadJunit(report));
    // One line of counts and then one for each of the 12 steps; the three repetitions of "raw"
    // share a case.
    ASSERT_EQ(cases.size(), 13u) << ReadJunit(report);
    EXPECT_EQ(cases[0], "every kind 12 0 0 0");
    std::set<std::string> names;
    for (std::size_t i = 1; i < cases.size(); ++i) {
        EXPECT_TRUE(cases[i].ends_with("|every.toml|passed")) << cases[i];
        // The name is what stands before the first "|". The set drops duplicates, so 12 names at
        // the end mean that no step was reported twice in place of another.
        names.insert(cases[i].substr(0, cases[i].find('|')));
    }
    EXPECT_EQ(names.size(), 12u);

    // A fresh slave: the last step's foreign unit leaves libmodbus deaf for a while.
    const recordtest::ModbusSlave fresh({});
    // JSON Lines carry a record for each request and another for each step, so the two are
    // filtered apart and counted separately.
    const Finished json = Run({"--plan", plan, "--port", fresh.Path(), "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto requests = LinesWith(json.out, "{\"type\":\"request\"");
    const auto steps = LinesWith(json.out, "{\"type\":\"step\"");
    ASSERT_EQ(requests.size(), 14u) << json.out;
    ASSERT_EQ(steps.size(), 12u) << json.out;
    // Index 1 is the second step's request, since the first step makes only one. Repetitions are
    // counted from 1, even in a step that runs once.
    EXPECT_NE(requests[1].find("\"step\":\"input\",\"repetition\":1,"), std::string::npos)
        << requests[1];
    EXPECT_NE(
        requests[1].find("\"values\":[258,259],\"fields\":{\"pair\":16908547,\"volts\":2.59}"),
        std::string::npos)
        << requests[1];
    // Nine single requests take indexes 0 to 8 and "raw" takes 9 to 11, so 12 is the step
    // "refused". It reads address 100, just past the last register, and passes because exception 2
    // is what it asks for.
    EXPECT_NE(requests[12].find("\"verdict\":\"exception 02 (illegal data address)\",\"pass\":true,"
                                "\"exception\":2"),
              std::string::npos)
        << requests[12];
    // A step's record sums up its repetitions: three requests with the verdict "CRC ok" become one
    // entry with a count of 3. The pattern of this step stops before the CRC of the reply and
    // still matches. The reply times vary, so the comparison ends where they begin.
    EXPECT_NE(steps[9].find("\"step\":\"raw\",\"result\":\"passed\",\"message\":\"\","
                            "\"requests\":3,\"passed\":3,\"failed\":0,\"verdicts\":{\"CRC ok\":3},"
                            "\"reply_us\":{\"min\":"),
              std::string::npos)
        << steps[9];
    // The last record repeats the exit status, so a reader of the output alone can tell how the
    // run ended.
    EXPECT_TRUE(json.out.ends_with("\"errors\":0,\"requests\":14,\"exit_status\":0}\n"))
        << json.out;
}

// Each check failing once, with its text where each output shows it.
TEST_F(Plans, EachFailingCheckIsTheVerdictEverywhere) {
    // Each row becomes a plan of one step that fails, together with the verdict that the text
    // view, the report and the JSON must all show.
    struct Case {
        const char* step;  // the step's table, after its name
        // Arguments for the slave program, used to make it answer late, not at all or with a
        // changed byte.
        std::vector<std::string> slave;
        // Matched as the beginning of the text, not the whole. "reply 1" needs this: the slave
        // waits 120 ms, so the time shown starts with 1 but its other digits vary.
        std::string verdict;
    };
    // The numbers follow from register 0 holding 0x0100, 256. Scaled by 0.05 it is 12.8, above a
    // maximum of 12.5 and below a minimum of 13. Read as BADC its two bytes change places, giving
    // 0x0001, so "code" is 1. Values and bytes are counted from 1 in the verdicts: value 2 is
    // register 1, and byte 4 of the reply is the first byte of data.
    const std::vector<Case> cases = {
        {"read-holding = { address = 0, count = 2 }\nvalues = [256, 5]",
         {},
         "value 2 is 257, want 5"},
        {"read-holding = { address = 0, count = 1 }\n"
         "fields = [{ name = \"voltage\", offset = 0, type = \"u16\", scale = 0.05, max = 12.5 }]",
         {},
         "voltage 12.8 above 12.5"},
        {"read-holding = { address = 0, count = 1 }\n"
         "fields = [{ name = \"voltage\", offset = 0, type = \"u16\", scale = 0.05, min = 13 }]",
         {},
         "voltage 12.8 below 13"},
        {"read-holding = { address = 0, count = 1 }\n"
         "fields = [{ name = \"code\", offset = 0, type = \"i16\", order = \"BADC\", equals = 2 }]",
         {},
         "code is 1, want 2"},
        {"read-holding = { address = 0, count = 1 }\nmax-reply = 50",
         {"--delay-ms", "120"},
         "reply 1"},
        {"read-holding = { address = 100, count = 1 }\nexpect-exception = 3",
         {},
         "exception 02 (illegal data address), want exception 03"},
        {"read-holding = { address = 0, count = 1 }\nexpect-verdict = \"no reply\"",
         {},
         "CRC ok, want no reply"},
        {"read-holding = { address = 0, count = 1 }\nexpect = \"01 03 02 02\"",
         {},
         "unexpected at byte 4 (got 01, want 02)"},
        {"read-holding = { address = 0, count = 1 }", {"--silent"}, "no reply"},
        {"send = \"01 03 00 00 00 01\"\ncrc = true", {"--change-byte", "3"}, "CRC bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        const recordtest::ModbusSlave slave(c.slave);
        // The plan has no name of its own, so the report's first line shows the file's name
        // instead. The row's text follows the step's name and so belongs to that step's table.
        const std::string plan = Write("failing.toml", std::string("unit = 1\nreply-timeout = 400\n"
                                                                   "[[step]]\nname = \"check\"\n") +
                                                           c.step + "\n");
        const std::string report = folder.Path() + "/report.xml";
        const Finished text = Run({"--plan", plan, "--port", slave.Path(), "--junit", report});
        EXPECT_EQ(text.status, 1) << text.out << text.err;
        EXPECT_NE(text.out.find("step check: failed (" + c.verdict), std::string::npos) << text.out;
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(cases.size(), 2u) << ReadJunit(report);
        EXPECT_EQ(cases[0], "failing.toml 1 1 0 0");
        EXPECT_TRUE(cases[1].starts_with("check|failing.toml|failure|" + c.verdict)) << cases[1];
        // The report adds how many repetitions failed after the verdict. It is checked at the end
        // of the line because a measured time may stand between the two.
        EXPECT_TRUE(cases[1].ends_with(" (1 of 1 failed)")) << cases[1];
        // The same slave serves this second run. A late, silent or changed answer comes from its
        // arguments, so it fails the same way again.
        const Finished json = Run({"--plan", plan, "--port", slave.Path(), "--json"});
        EXPECT_NE(json.out.find("\"verdict\":\"" + c.verdict), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"pass\":false"), std::string::npos) << json.out;
    }
}

// The second step is made long on purpose: 40 requests with a delay of 100 ms take about 4 s. That
// leaves time to send a signal or pull the line after its first repetitions are seen, with one
// step finished before it and one still to come.
const char* const kThree = R"(unit = 1
reply-timeout = 300
[[step]]
name = "first"
read-holding = { address = 0, count = 1 }
[[step]]
name = "second"
read-holding = { address = 0, count = 1 }
repeat = 40
delay = 100
[[step]]
name = "third"
read-holding = { address = 0, count = 1 }
)";

TEST_F(Plans, ASignalLeavesTheStepUnderWayInterruptedAndTheRestNotRun) {
    // A program ended by a signal reports 128 plus the signal's number: 15 for SIGTERM gives 143,
    // 2 for SIGINT gives 130.
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        const recordtest::ModbusSlave slave({});
        const std::string report = folder.Path() + "/report.xml";
        Program program(MORVIK_PROGRAM, With({"--plan", Write("three.toml", kThree), "--port",
                                              slave.Path(), "--junit", report}));
        // Waiting for this text makes sure that the first step is done and the second is under
        // way. A signal sent at once could land in any step and change the report.
        ASSERT_TRUE(program.WaitForOutput("second (3 of 40)"));
        program.Signal(signal);
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.status, status) << run.err;
        // Interrupted and not run both count as skipped, so there are 2 skipped cases and no
        // failures or errors. The order of the plan is kept, and the step that had finished stays
        // passed.
        EXPECT_EQ(ReadJunit(report),
                  "three.toml 3 0 0 2\nfirst|three.toml|passed\n"
                  "second|three.toml|skipped|interrupted\n"
                  "third|three.toml|skipped|not run\n");
    }
}

// The line pulled under a run, a terminal's or a network port's: said once, and the rest of
// the plan is an error naming it.
TEST_F(Plans, ALinePulledMidRunIsSaidAndTheStepsAfterAreErrors) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "ser2net ended" : "the slave's terminal closed");
        const std::string report = folder.Path() + "/pulled.xml";
        // The process is started directly, so that the test can kill it in the middle of the run.
        // The first line it prints is the path of its terminal.
        testsupport::LoopbackProcess slave(MORVIK_MODBUS_SLAVE, {});
        const std::string device = slave.FirstLine();
        // Filled only in the network round, where ser2net offers the slave's terminal on a port.
        // It is declared after the slave and so destroyed before it.
        std::optional<testsupport::Ser2net> server;
        if (network) {
            server.emplace(device);
        }
        // The messages checked below name the port as it was given to --port, so the same string
        // is used for the command line and for the comparisons.
        const std::string port = network ? server->Url() : device;
        Program program(MORVIK_PROGRAM, With({"--plan", Write("three.toml", kThree), "--port", port,
                                              "--junit", report}));
        ASSERT_TRUE(program.WaitForOutput("second (2 of 40)"));
        if (network) {
            server->Stop();
        } else {
            (void)slave.StopWithSignal(SIGKILL);
        }
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto said = LinesWith(run.err, "is gone; waiting for it to come back");
        // Exactly one line: the loss must not be said again for each later request or step.
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_TRUE(said[0].starts_with("Morvik: " + port)) << said[0];
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(cases.size(), 4u) << ReadJunit(report);
        EXPECT_EQ(cases[1], "first|three.toml|passed");
        // The outcome of the second step, cases[2], is not compared here; the next test accepts
        // either a failure or an error for it. The third never started, and its message names the
        // port.
        EXPECT_TRUE(cases[3].starts_with("third|three.toml|error|not run: " + port)) << cases[3];
    }
}

// The blocks use one report path in turn, each run replacing the report of the one before. Only
// the last block deletes it first, because there the point is that none is written.
TEST_F(Plans, EveryEndLeavesAReportThatDoesNotReadAsPassed) {
    const std::string report = folder.Path() + "/report.xml";
    {
        // A lost line: the slave goes away during the second step.
        testsupport::LoopbackProcess slave(MORVIK_MODBUS_SLAVE, {});
        const std::string device = slave.FirstLine();
        Program program(MORVIK_PROGRAM, With({"--plan", Write("three.toml", kThree), "--port",
                                              device, "--junit", report}));
        ASSERT_TRUE(program.WaitForOutput("second (2 of 40)"));
        (void)slave.StopWithSignal(SIGKILL);
        const Finished run = program.Wait(20s);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(cases.size(), 4u) << ReadJunit(report);
        // Only the number of steps is fixed. The other counts depend on whether the lost line
        // shows in the second step as a failed check or as an error.
        EXPECT_TRUE(cases[0].starts_with("three.toml 3 ")) << cases[0];
        EXPECT_EQ(cases[1], "first|three.toml|passed");
        EXPECT_TRUE(cases[2].starts_with("second|three.toml|failure|") ||
                    cases[2].starts_with("second|three.toml|error|"))
            << cases[2];
        EXPECT_TRUE(cases[3].starts_with("third|three.toml|error|not run: ")) << cases[3];
    }
    {
        // stop-on-failure: the steps after the first failing one are not run.
        const recordtest::ModbusSlave slave({});
        // The key is put in front of the text because in TOML a key after a [[step]] header would
        // belong to that step and not to the plan.
        const std::string plan =
            Write("stop.toml", std::string("stop-on-failure = true\n") + kThree);
        const std::string failing = plan + ".failing.toml";
        std::string text = testsupport::Slurp(plan);
        // 15 is the length of name = "second". The same text goes back in with a check after it
        // that must fail, as the register holds 256 and not 9.
        text.replace(text.find("name = \"second\""), 15, "name = \"second\"\nvalues = [9]");
        std::ofstream(failing) << text;
        const Finished run = Run({"--plan", failing, "--port", slave.Path(), "--junit", report});
        EXPECT_EQ(run.status, 1) << run.err;
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(cases.size(), 4u) << ReadJunit(report);
        EXPECT_EQ(cases[0], "stop.toml.failing.toml 3 1 0 1");
        // All 40 repetitions were made and failed: the setting stops the run between steps, not
        // within the failing one.
        EXPECT_EQ(cases[2],
                  "second|stop.toml.failing.toml|failure|value 1 is 256, want 9 (40 of 40 "
                  "failed)");
        EXPECT_EQ(cases[3], "third|stop.toml.failing.toml|skipped|not run");
    }
    {
        // A port that does not open: every step an error with its message.
        const Finished run = Run({"--plan", Write("three.toml", kThree), "--port",
                                  folder.Path() + "/no-such-device", "--junit", report});
        // Status 3 sets a port that could not be opened apart from a failed check, 1, and a
        // refused command line, 2.
        EXPECT_EQ(run.status, 3) << run.err;
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_EQ(cases.size(), 4u) << ReadJunit(report);
        EXPECT_EQ(cases[0], "three.toml 3 0 3 0");
        // The steps follow the line of counts, so they stand at 1 to 3. Each carries the message,
        // so that even a single case read alone tells why it did not run.
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_NE(cases[i].find("|error|"), std::string::npos) << cases[i];
            EXPECT_NE(cases[i].find("no-such-device"), std::string::npos) << cases[i];
        }
    }
    {
        // A record that fails: the capture beyond what the disk takes.
        const recordtest::ModbusSlave slave({});
        const std::string capture = folder.Path() + "/run.jsonl";
        // Declared outside the inner block to outlive the limit, which is gone again before the
        // report is read and judged.
        Finished run;
        {
            const testsupport::FileSizeLimit full(
                4000);  // the capture goes past it, the report not
            // Without the limit the capture would be written in full, and the run would prove
            // nothing about a failing record.
            ASSERT_TRUE(full.Set());
            run = Run({"--plan", Write("three.toml", kThree), "--port", slave.Path(), "--capture",
                       capture, "--junit", report});
        }
        EXPECT_EQ(run.status, 1) << run.err;
        const auto cases = testsupport::Lines(ReadJunit(report));
        ASSERT_FALSE(cases.empty());
        // The failed capture gets a case of its own beside the steps. It is looked for anywhere in
        // the report, since the outcomes of the steps are not the point here.
        EXPECT_NE(ReadJunit(report).find("capture|three.toml|error|"), std::string::npos)
            << ReadJunit(report);
        std::remove(capture.c_str());
    }
    {
        // A refusal writes no report at all.
        std::remove(report.c_str());
        const Finished run = Run({"--plan", Write("three.toml", kThree), "--port", "/dev/null",
                                  "--count", "2", "--junit", report});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err,
                  "morvik: --count cannot go with --plan: its steps make and pace their "
                  "requests (morvik --send --help lists the options)\n");
        EXPECT_EQ(ReadJunit(report), "missing\n");
    }
}

// A quiet run past 2 s shows its progress on a terminal's standard error, and takes it away.
TEST_F(Plans, ALongQuietRunShowsItsProgressOnATerminal) {
    const recordtest::ModbusSlave slave({});
    const testsupport::Pty terminal;
    // The second step's 30 requests with a delay of 100 ms last about 3 s, long enough to pass the
    // 2 s after which progress is shown.
    const std::string plan =
        Write("long.toml",
              "unit = 1\n[[step]]\nname = \"first\"\n"
              "read-holding = { address = 0, count = 1 }\n[[step]]\nname = \"poll\"\n"
              "read-holding = { address = 0, count = 1 }\nrepeat = 30\ndelay = 100\n");
    Program::Setup setup = With({"--plan", plan, "--port", slave.Path(), "--quiet"});
    // Only standard error is given the terminal. That is enough for the progress to appear, and
    // standard output is still collected for the message of a failure.
    setup.errorDescriptor = terminal.slave();
    Program program(MORVIK_PROGRAM, setup);
    const Finished run = program.Wait(30s);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string shown;
    char buffer[4096];
    // The program has ended by now, so no more text is added while this reads. The loop stops at a
    // result of 0 or below, whether that is an end or an error.
    for (ssize_t n; (n = ::read(terminal.master(), buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    // The carriage return goes back to the start of the line, so each report overwrites the one
    // before, and the sequence ESC [K clears what a longer one left behind.
    EXPECT_NE(shown.find("\rstep 2 of 2, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" passed, 0 failed\x1b[K"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;  // gone at the end
    // Without a terminal, none.
    const Finished piped = Run({"--plan", plan, "--port", slave.Path(), "--quiet"});
    // The same long run again, with standard error collected instead of shown, so a difference can
    // only come from the missing terminal.
    EXPECT_EQ(piped.err.find("step "), std::string::npos) << piped.err;
}

TEST_F(Plans, AFaultyPlanIsRefusedWithItsPlaceBeforeAnythingOpens) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[[step]]\nname = \"a\"\nread-holding = { address = 0, count = 1 }\nunit = 1\n"
         "expect-exeption = 2\n",
         ":5:1: unknown key 'expect-exeption' in step \"a\"\n"},
        {"unit = 1\n[[step]]\nname = \"a\"\nread-holding = { address = 0, count = 126 }\n",
         ":4:39: count takes a whole number from 1 to 125, not 126\n"},
        {"unit = 1\n[[step]]\nname = \"a\"\nsend = \"01\"\n[[step]]\nname = \"a\"\nsend = \"02\"\n",
         ":6:8: a second step named \"a\", as the one at line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The device does not exist: had the plan been taken, the run would end with 3.
        const std::string plan = Write("fault.toml", c.text);
        const Finished run = Run({"--plan", plan, "--port", folder.Path() + "/no-such-device"});
        EXPECT_EQ(run.status, 2) << run.err;
        // The whole of standard error is compared: the plan's path, the place and the reason, with
        // nothing after it.
        EXPECT_EQ(run.err, "morvik: " + plan + c.message);
        EXPECT_EQ(run.out, "");
    }
}

// A write's lone copy: before anything is learnt it may be either; after a read has shown the
// line, it is the echo on the plug and the reply on the slave.
TEST_F(Plans, TheStepsShareWhatTheLineShowedOfItsEcho) {
    // A Modbus slave answers the writing of one register with the same bytes as the request, so a
    // single copy coming back cannot be told from an echo. A read's reply differs from its request
    // and does settle it.
    const char* const write =
        "[[step]]\nname = \"write\"\nwrite-register = { address = 1, value = 3 }\n";
    const char* const read =
        "[[step]]\nname = \"read\"\nread-holding = { address = 0, count = 1 }\n";
    struct Case {
        bool plug;
        bool readFirst;
        std::string writeVerdict;
    };
    // The plug only returns what is sent. After a read has shown that, the write's copy counts as
    // the echo and there is "no reply". On the slave the read shows a line without echo, so the
    // same copy is the reply and its CRC is ok.
    for (const Case& c : {Case{true, false, "echo or reply"}, Case{true, true, "no reply"},
                          Case{false, false, "echo or reply"}, Case{false, true, "CRC ok"}}) {
        SCOPED_TRACE(std::string(c.plug ? "plug" : "slave") + (c.readFirst ? ", read first" : ""));
        testsupport::LoopbackProcess line(c.plug ? MORVIK_LOOPBACK : MORVIK_MODBUS_SLAVE, {});
        const std::string device = line.FirstLine();
        const std::string plan = Write("echo.toml", std::string("unit = 1\nreply-timeout = 200\n") +
                                                        (c.readFirst ? read : "") + write);
        const Finished run = Run({"--plan", plan, "--port", device, "--json"});
        // Only the write's request is judged. On the plug the read gets no real answer either, so
        // the exit status is left alone.
        const auto requests = LinesWith(run.out, "\"step\":\"write\"");
        ASSERT_FALSE(requests.empty()) << run.out;
        EXPECT_NE(requests[0].find("\"verdict\":\"" + c.writeVerdict + "\""), std::string::npos)
            << requests[0];
        // Comparing the two truths checks both directions: the advice to set the echo must appear
        // when the verdict is open and must not appear when it is settled.
        EXPECT_EQ(run.err.find("give the plan echo") != std::string::npos,
                  c.writeVerdict == "echo or reply")
            << run.err;
    }
}

TEST_F(Plans, ACaptureReplaysAsAPlanThatFailsWhereTheSlaveChanged) {
    const std::string capture = folder.Path() + "/run.jsonl";
    {
        // Each run gets a slave of its own. The plan writes registers and coils and ends with a
        // foreign unit, and neither must carry over into the replay.
        const recordtest::ModbusSlave slave({});
        const Finished run = Run({"--plan", Write("every.toml", kEveryKind), "--port", slave.Path(),
                                  "--capture", capture, "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The plan made from the capture comes out on standard output and is written to a file before
    // it can be run.
    const Finished made = Run({"--plan-from", capture});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string replay = Write("replay.toml", made.out);
    // A replayed step sends the recorded bytes, CRC included, and expects the recorded reply in
    // full, without wildcards.
    EXPECT_NE(made.out.find("[[step]]\nname = \"request 1\"\nsend = \"01 03 00 00 00 02 C4 0B\"\n"
                            "expect = \"01 03 04 01 00 01 01 3B 9F\"\n"),
              std::string::npos)
        << made.out;
    {
        const recordtest::ModbusSlave slave({});
        const Finished run = Run({"--plan", replay, "--port", slave.Path(), "--quiet"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Each of the 14 requests has become a step, so the three repetitions of "raw" count as
        // three here.
        EXPECT_NE(run.out.find(", 14 passed, 0 failed,"), std::string::npos) << run.out;
    }
    {
        // Register 0 changed in the slave: the step that reads it fails, naming the byte.
        const recordtest::ModbusSlave slave({});
        // Writes 9 to register 0 with function 06. "--echo no" says beforehand that the line has
        // no echo, so the answer, which has the same bytes as the request, is taken as the reply.
        ASSERT_EQ(
            Run({"--send", "01 06 00 00 00 09", "--crc", "--echo", "no", "--port", slave.Path()})
                .status,
            0);
        const Finished run = Run({"--plan", replay, "--port", slave.Path()});
        EXPECT_EQ(run.status, 1) << run.out;
        // Register 0 now holds 0x0009 instead of 0x0100, so the first byte of data, byte 4 of the
        // reply, is 00.
        EXPECT_NE(run.out.find("step request 1: failed (unexpected at byte 4 (got 00, want 01))"),
                  std::string::npos)
            << run.out;
        // Four of the 14 requests read register 0: the first one and the three from "raw". The
        // other ten do not depend on it and still pass.
        EXPECT_NE(run.out.find(", 10 passed, 4 failed,"), std::string::npos)
            << run.out;  // and the raw reads
    }
}

}  // namespace
