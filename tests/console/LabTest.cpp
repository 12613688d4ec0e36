// morvik --send writing what a lab collects, read back by the real servers: its --metrics file
// served by Debian's prometheus-node-exporter and checked by promtool, its --influx lines
// written into Debian's influxd and queried back; awkward names through both; and each way the
// lab's outputs can fail, as a program run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FolderFixture.h"
#include "record/ModbusSlave.h"
#include "support/InfluxRows.h"
#include "support/LabServers.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;

// Runs the program against simulated Modbus slaves and checks what it records by handing the
// records to the servers that would use them. Each test builds a command line from a base request
// and extra options, runs it in the fixture's folder, then compares exit status, output and what
// the servers give back. Metrics files go into the folder node_exporter reads, so a scrape shows
// them; InfluxDB lines are posted to a server and queried as rows. Short runs are waited for,
// while endless ones are polled up to a deadline and then stopped by a signal. The failure tests
// need no server: they compare messages, exit statuses and the bytes that reached a silent
// terminal.
const std::vector<std::string> kRead{"--send", "01 03 00 00 00 02", "--crc", "--delay",
                                     "50",     "--wait-reply"};
// Register 200 is beyond the slave's 100: exception 02.
const std::vector<std::string> kRefusedRead{"--send", "01 03 00 C8 00 01", "--crc", "--delay",
                                            "50",     "--wait-reply"};

// Takes first by value, so the shared option lists stay unchanged and calls can be nested. Options
// keep their order: first, then more.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The value of the sample whose name and labels are exactly series, or -1 when none is.
double Sample(const std::string& text, const std::string& series) {
    // The search is anchored at position 0 and includes the space after the series, so a longer
    // name or a further label cannot match. Labels must therefore be spelt in the order the server
    // prints them. With series "a{b=\"c\"}", the line "a{b=\"c\"} 5" gives 5.
    for (const std::string& line : testsupport::Lines(text)) {
        if (line.rfind(series + " ", 0) == 0) {
            return std::strtod(line.c_str() + series.size() + 1, nullptr);
        }
    }
    // The figures looked up here are counts, times, flags and a voltage, none of them negative, so
    // -1 can stand for a missing series and stay distinct from a real 0.
    return -1;
}

// What promtool says of a metrics file, with its exit status.
testsupport::CommandRun Promtool(const std::string& path) {
    // The file goes in on standard input, and standard error is folded into the output so that
    // lint remarks are caught as well. The path sits in single quotes for the shell and must hold
    // none itself.
    return testsupport::RunCommand("promtool check metrics < '" + path + "' 2>&1");
}

// Gives each test a fresh folder for plans, links and InfluxDB files. Metrics files go to the
// exporter's own folder instead.
class Lab : public consoletest::FolderFixture {
  protected:
    Lab() : FolderFixture("morvik-lab") {}
};

// Makes one run that succeeds and one that draws exceptions, each with its own station and file,
// then checks both in a single scrape. Distinct stations keep the two sets of series apart.
TEST_F(Lab, NodeExporterServesTheRunsFiguresAndPromtoolFindsTheFileClean) {
    const recordtest::ModbusSlave slave({});
    const testsupport::NodeExporter exporter;
    const std::string answered = exporter.Textfiles() + "/answered.prom";
    const std::string refused = exporter.Textfiles() + "/refused.prom";
    const Finished first = Run(Joined(kRead, {"--port", slave.Path(), "--count", "5", "--quiet",
                                              "--station", "bench-1", "--metrics", answered}));
    ASSERT_EQ(first.status, 0) << first.err << first.out;
    const Finished second =
        Run(Joined(kRefusedRead, {"--port", slave.Path(), "--count", "2", "--quiet", "--station",
                                  "bench-2", "--metrics", refused}));
    // Status 1 comes from the exception replies, and the file must be written all the same: its
    // figures are checked below.
    ASSERT_EQ(second.status, 1) << second.err << second.out;
    // Only the two files: no temporary file is left beside them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(exporter.Textfiles())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so the names are sorted before being
    // compared with a sorted list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"answered.prom", "node-exporter.log", "refused.prom"}));

    const testsupport::HttpAnswer scrape = exporter.Scrape();
    ASSERT_EQ(scrape.status, 200);
    const std::string& text = scrape.body;
    // node_exporter sets this to 1 when it cannot read or parse a textfile, so 0 covers both files
    // at once.
    EXPECT_EQ(Sample(text, "node_textfile_scrape_error"), 0) << text;
    const std::string one = "port=\"" + slave.Path() + "\",station=\"bench-1\"";
    const std::string two = "port=\"" + slave.Path() + "\",station=\"bench-2\"";
    // The first run drew no exception, so its series are expected without a code label; the second
    // run's series carry one.
    EXPECT_EQ(Sample(text, "morvik_requests_total{" + one + ",verdict=\"ok\"}"), 5) << text;
    // Because Sample gives -1 for an absent series, 0 here shows that the verdict is exported even
    // though it did not occur.
    EXPECT_EQ(Sample(text, "morvik_requests_total{" + one + ",verdict=\"crc_bad\"}"), 0) << text;
    EXPECT_EQ(Sample(text, "morvik_requests_total{code=\"2\"," + two + ",verdict=\"exception\"}"),
              2)
        << text;
    // node_exporter gives every series of a name the same labels: "" where a file has none.
    EXPECT_EQ(Sample(text, "morvik_requests_total{code=\"\"," + two + ",verdict=\"ok\"}"), 0)
        << text;
    EXPECT_EQ(Sample(text, "morvik_reply_seconds_count{" + one + "}"), 5) << text;
    // Histogram buckets are cumulative, so the +Inf bucket must equal the count of five replies.
    EXPECT_EQ(Sample(text, "morvik_reply_seconds_bucket{" + one + ",le=\"+Inf\"}"), 5) << text;
    EXPECT_GT(Sample(text, "morvik_reply_seconds_sum{" + one + "}"), 0) << text;
    // The sum covers five replies, so a bound of 5.0 asks for a mean below one second. It would
    // also catch a sum kept in milliseconds once the replies took more than 5 ms in all.
    EXPECT_LT(Sample(text, "morvik_reply_seconds_sum{" + one + "}"), 5.0) << text;
    EXPECT_EQ(Sample(text, "morvik_run_success{" + one + "}"), 1) << text;
    EXPECT_EQ(Sample(text, "morvik_run_success{" + two + "}"), 0) << text;
    const double started = Sample(text, "morvik_run_start_timestamp_seconds{" + one + "}");
    const double updated = Sample(text, "morvik_last_update_timestamp_seconds{" + one + "}");
    // Read after the scrape, so that both of the file's timestamps must lie at or before it. A
    // timestamp in milliseconds would be about a thousand times larger and fail the last
    // comparison.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(started, now - 120) << text;
    EXPECT_LE(started, updated) << text;
    EXPECT_LE(updated, now) << text;

    for (const std::string& file : {answered, refused}) {
        const testsupport::CommandRun checked = Promtool(file);
        EXPECT_EQ(checked.status, 0) << file << ": " << checked.out;
        // Lint remarks would appear in the output, so it must be empty as well as the status 0.
        EXPECT_EQ(checked.out, "") << file;
    }
}

// A plan of many requests, paced, that runs until it is stopped.
const char* const kLongPlan = R"(name = "soak"
unit = 1
delay = 20

[[step]]
name = "read"
read-holding = { address = 0, count = 2 }
repeat = 100000
)";

// Polls the exporter while a run is in progress, once for an endless --send and once for a long
// plan, then stops the run and checks the last state of its file. Both cases write the same
// metrics file but with different labels.
TEST_F(Lab, ALongRunIsSeenUpdatingWhileItRuns) {
    const recordtest::ModbusSlave slave({"--delay-ms", "5"});
    const testsupport::NodeExporter exporter;
    const std::string metrics = exporter.Textfiles() + "/station.prom";
    const std::string plan = folder.Path() + "/soak.toml";
    std::ofstream(plan) << kLongPlan;
    // A write every second gives the polling loop below several distinct files well within its
    // deadline.
    const std::vector<std::string> lab{"--port", slave.Path(), "--quiet", "--station",
                                       "s",      "--metrics",  metrics,   "--metrics-every",
                                       "1"};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string where;  // the labels before verdict
    };
    const std::vector<Case> cases{
        {"--send --count 0", Joined(kRead, Joined({"--count", "0"}, lab)),
         "port=\"" + slave.Path() + "\",station=\"s\""},
        {"--plan", Joined({"--plan", plan}, lab),
         "plan=\"soak\",port=\"" + slave.Path() + "\",station=\"s\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(MORVIK_PROGRAM, With(c.arguments));
        const std::string run = "{" + c.where + "}";
        // A plan's request series carry a step label as well, which falls between station and
        // verdict. The run's own series, such as run_success, have none.
        const std::string ok = "morvik_requests_total{" + c.where +
                               (c.where.starts_with("plan") ? ",step=\"read\"" : "") +
                               ",verdict=\"ok\"}";
        // Two scrapes while it runs, each of a file written since the one before.
        double seen = -1;
        // Starts at the value Sample gives for a missing series, so scrapes made before the first
        // write are passed over. In the second case that includes the file left by the first,
        // whose labels have no plan.
        double updated = -1;
        int updates = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (updates < 2 && std::chrono::steady_clock::now() < deadline) {
            // All samples of one round are taken from the same scrape, so the timestamp and the
            // request count belong to the same file.
            const std::string text = exporter.Scrape().body;
            const double last = Sample(text, "morvik_last_update_timestamp_seconds" + run);
            if (last > updated) {
                // The first sighting only sets the baseline. With timestamps 100, 101 and 102,
                // updates goes 0, 1, 2, so the loop needs three different files before it ends.
                if (updated > 0) {
                    ++updates;
                    EXPECT_GT(Sample(text, ok), seen) << text;
                }
                updated = last;
                seen = Sample(text, ok);
                // While the run is in progress its outcome is not known, so the series must be
                // absent (-1) and not 0, which would read as a failure.
                EXPECT_EQ(Sample(text, "morvik_run_success" + run), -1) << text;
            }
            // Polling ten times a second is finer than the one-second write interval, so a rewrite
            // is noticed soon after it happens.
            std::this_thread::sleep_for(100ms);
        }
        // The loop also ends at the deadline, so this is what reports a file that stopped being
        // renewed.
        EXPECT_EQ(updates, 2);
        program.Signal(SIGTERM);
        const Finished ended = program.Wait();
        // 143 is 128 + 15, the usual status for an end by SIGTERM.
        EXPECT_EQ(ended.status, 143) << ended.err;
        const std::string text = exporter.Scrape().body;
        // The outcome was absent a moment ago and is now 0, so the stopped run must have written
        // its file once more on its way out.
        EXPECT_EQ(Sample(text, "morvik_run_success" + run), 0) << text;
        EXPECT_GT(Sample(text, ok), seen) << text;
    }
}

// Sends one run's lines through standard output and the other's through a file, posts both
// together and checks each row and its timestamp.
TEST_F(Lab, InfluxdAcceptsEveryLineAndReturnsEveryRequestWithItsTagsAndFields) {
    const recordtest::ModbusSlave slave({});
    const std::string file = folder.Path() + "/refused.lp";
    const Finished answered = Run(Joined(
        kRead, {"--port", slave.Path(), "--count", "4", "--station", "bench-1", "--influx", "-"}));
    ASSERT_EQ(answered.status, 0) << answered.err;
    const Finished refused = Run(
        Joined(kRefusedRead, {"--port", slave.Path(), "--station", "bench-2", "--influx", file}));
    ASSERT_EQ(refused.status, 1) << refused.err;
    // Standard output holds the lines alone; the summary goes to standard error.
    const auto lines = testsupport::Lines(answered.out);
    ASSERT_EQ(lines.size(), 4u) << answered.out;
    EXPECT_NE(answered.err.find("Summary: 4 requests"), std::string::npos) << answered.err;
    const std::string written = testsupport::Slurp(file);
    ASSERT_EQ(testsupport::Lines(written).size(), 1u) << written;

    const testsupport::Influxd influx;
    // The two texts are joined with nothing between them, so the first must end in a newline or
    // its last line would run into the refused one. InfluxDB answers 204 when it has taken every
    // line.
    const testsupport::HttpAnswer posted = influx.Write(answered.out + written);
    EXPECT_EQ(posted.status, 204) << posted.body;
    const auto rows = testsupport::InfluxRows(influx.Query("SELECT * FROM morvik").body);
    // InfluxDB merges points that share measurement, tags and time, so five rows also show that
    // the four bench-1 requests had distinct timestamps.
    ASSERT_EQ(rows.size(), 5u);
    const std::string port = "port=" + testsupport::Quoted(slave.Path());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        const bool ok = row.find("station=\"bench-1\"") != std::string::npos;
        // A closing tab or quote bounds each value, so that exception=2 cannot match a longer
        // number. Tags come back as quoted strings, while number and boolean fields have no
        // quotes.
        EXPECT_NE(row.find("function=\"3\"\t"), std::string::npos) << row;
        EXPECT_NE(row.find(port + "\t"), std::string::npos) << row;
        EXPECT_NE(row.find("unit=\"1\""), std::string::npos) << row;
        EXPECT_NE(row.find(ok ? "exception=0\t" : "exception=2\t"), std::string::npos) << row;
        EXPECT_NE(row.find(ok ? "ok=true\t" : "ok=false\t"), std::string::npos) << row;
        EXPECT_NE(row.find(ok ? "verdict=\"ok\"" : "verdict=\"exception\""), std::string::npos)
            << row;
        const auto reply = row.find("reply_s=");
        ASSERT_NE(reply, std::string::npos) << row;
        // The 8 skips the length of "reply_s=", and strtod stops at the tab after the number.
        const double seconds = std::strtod(row.c_str() + reply + 8, nullptr);
        EXPECT_GT(seconds, 0) << row;
        EXPECT_LT(seconds, 1) << row;
    }
    // Each request at the time of its last byte on the wire, as the line gave it.
    for (const std::string& line : testsupport::Lines(answered.out + written)) {
        // In line protocol the timestamp follows the last space, so searching from the end is
        // right even when tag values contain escaped spaces.
        const std::string stamp = line.substr(line.rfind(' ') + 1);
        const auto found = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find("time=" + stamp + "\t") != std::string::npos;
        });
        EXPECT_EQ(found, 1) << line;
    }
}

// Puts commas, equals signs, quotes, a backslash and a newline into station and port names, then
// looks for each name in both servers. The scrape and the post are done once, after all runs.
TEST_F(Lab, AwkwardNamesSurviveBothFormats) {
    const recordtest::ModbusSlave slave({});
    const testsupport::NodeExporter exporter;
    struct Case {
        std::string station;
        std::string port;    // a link to the slave's terminal, in the test's folder
        std::string influx;  // the station as InfluxDB keeps it
    };
    // Only the newline case differs between the two: Prometheus is expected to keep the newline,
    // InfluxDB to hold a space in its place.
    const std::vector<Case> cases{
        {"bench 1, left", "line=1", "bench 1, left"},
        {"say \"hi\"", "a b,c=d", "say \"hi\""},
        {"back\\slash", "x", "back\\slash"},
        {"two\nlines", "y", "two lines"},
    };
    std::string lines;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string link = folder.Path() + "/" + c.port;
        // The port label is the path as given on the command line, so a link with an awkward name
        // puts that name into the records while the slave stays the same.
        ASSERT_EQ(::symlink(slave.Path().c_str(), link.c_str()), 0) << link;
        // Each case has its own metrics file, named by index because a station name may hold
        // characters unfit for a file name. All four files then sit side by side for one scrape.
        const Finished run =
            Run(Joined(kRead, {"--port", link, "--station", c.station, "--influx", "-", "--metrics",
                               exporter.Textfiles() + "/case" + std::to_string(i) + ".prom"}));
        ASSERT_EQ(run.status, 0) << c.station << run.err;
        lines += run.out;
    }
    const std::string scraped = exporter.Scrape().body;
    EXPECT_EQ(Sample(scraped, "node_textfile_scrape_error"), 0) << scraped;
    const testsupport::Influxd influx;
    EXPECT_EQ(influx.Write(lines).status, 204) << lines;
    const auto rows = testsupport::InfluxRows(influx.Query("SELECT * FROM morvik").body);
    EXPECT_EQ(rows.size(), cases.size());
    for (const Case& c : cases) {
        const std::string link = folder.Path() + "/" + c.port;
        EXPECT_EQ(
            Sample(scraped, "morvik_requests_total{port=" + testsupport::Quoted(link) +
                                ",station=" + testsupport::Quoted(c.station) + ",verdict=\"ok\"}"),
            1)
            << c.station << "\n"
            << scraped;
        // Port and station must match in the same row, so a name that was damaged or attached to
        // another request is not counted.
        const auto found = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find("port=" + testsupport::Quoted(link) + "\t") != std::string::npos &&
                   row.find("station=" + testsupport::Quoted(c.influx) + "\t") != std::string::npos;
        });
        EXPECT_EQ(found, 1) << c.station << "\n" << lines;
    }
}

// A plan whose name and first step's have spaces, commas and quotes; its first step reads a
// field (input register 3 holds 0x0103), its second fails its values, its third passes on the
// exception it expects.
const char* const kLabPlan = R"(name = "bench plan, \"A\""
unit = 1
reply-timeout = 400

[[step]]
name = "read volts, \"input\""
read-input = { address = 2, count = 2 }
fields = [{ name = "volts", offset = 1, type = "u16", scale = 0.01, min = 2.5, max = 2.6 }]
repeat = 3

[[step]]
name = "values=1"
read-holding = { address = 0, count = 1 }
values = [1]

[[step]]
name = "refused"
read-holding = { address = 100, count = 1 }
expect-exception = 2
)";

// Runs a plan of five requests (3 + 1 + 1) whose middle step fails, and checks that step names,
// the field value and each verdict arrive in both servers.
TEST_F(Lab, APlansStepsAndFieldsReachBothServers) {
    const recordtest::ModbusSlave slave({});
    const testsupport::NodeExporter exporter;
    const std::string plan = folder.Path() + "/lab.toml";
    std::ofstream(plan) << kLabPlan;
    const std::string metrics = exporter.Textfiles() + "/plan.prom";
    const Finished run = Run({"--plan", plan, "--port", slave.Path(), "--station", "bench-1",
                              "--metrics", metrics, "--influx", "-"});
    // One failed step is enough for status 1. The third step counts as passed because its
    // exception was expected.
    ASSERT_EQ(run.status, 1) << run.err;
    const auto lines = testsupport::Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;  // a line a request, and nothing else
    EXPECT_NE(run.err.find("1 failed"), std::string::npos) << run.err;

    const std::string planName = testsupport::Quoted("bench plan, \"A\"");
    const std::string read = testsupport::Quoted("read volts, \"input\"");
    // Labels in a scrape are sorted by name, so code or field goes before this part and step or
    // verdict after it.
    const std::string where =
        "plan=" + planName + ",port=\"" + slave.Path() + "\",station=\"bench-1\"";
    const std::string text = exporter.Scrape().body;
    EXPECT_EQ(Sample(text, "node_textfile_scrape_error"), 0) << text;
    // The field is at offset 1 from address 2, which is register 3: 0x0103 is 259, and 259 × 0.01
    // is 2.59, inside the plan's 2.5 to 2.6. The comparison allows for rounding in that product.
    EXPECT_DOUBLE_EQ(Sample(text, "morvik_field{field=\"volts\"," + where + ",step=" + read + "}"),
                     2.59)
        << text;
    EXPECT_EQ(Sample(text, "morvik_requests_total{code=\"\"," + where + ",step=" + read +
                               ",verdict=\"ok\"}"),
              3)
        << text;
    EXPECT_EQ(Sample(text, "morvik_requests_total{code=\"\"," + where +
                               ",step=\"values=1\",verdict=\"wrong_values\"}"),
              1)
        << text;
    // The verdict tells what came back on the line and not whether the step passed, so an expected
    // exception is still counted as one.
    EXPECT_EQ(Sample(text, "morvik_requests_total{code=\"2\"," + where +
                               ",step=\"refused\",verdict=\"exception\"}"),
              1)
        << text;
    EXPECT_EQ(Sample(text, "morvik_reply_seconds_count{" + where + ",step=" + read + "}"), 3)
        << text;
    EXPECT_EQ(Sample(text, "morvik_run_success{" + where + "}"), 0) << text;
    const testsupport::CommandRun checked = Promtool(metrics);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "");

    const testsupport::Influxd influx;
    const testsupport::HttpAnswer posted = influx.Write(run.out);
    ASSERT_EQ(posted.status, 204) << posted.body << run.out;
    const auto rows = testsupport::InfluxRows(influx.Query("SELECT * FROM morvik").body);
    ASSERT_EQ(rows.size(), 5u);
    // Counts the rows that hold all the given parts, in any order, so that a check need not know
    // the column order.
    auto count = [&rows](const std::vector<std::string>& parts) {
        return std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                return row.find(part) != std::string::npos;
            });
        });
    };
    EXPECT_EQ(count({"plan=" + planName + "\t", "step=" + read + "\t", "volts=2.59\t",
                     "verdict=\"ok\"\t", "ok=true\t"}),
              3)
        << testing::PrintToString(rows);
    EXPECT_EQ(count({"step=\"values=1\"\t", "verdict=\"wrong_values\"\t", "ok=false\t"}), 1)
        << testing::PrintToString(rows);
    // Here ok is true beside an exception because the plan expected it; in a plain --send the same
    // exception gives ok=false.
    EXPECT_EQ(
        count({"step=\"refused\"\t", "verdict=\"exception\"\t", "exception=2\t", "ok=true\t"}), 1)
        << testing::PrintToString(rows);
}

// The README's queries for a lab, as they stand there.
const char* const kPromP95 =
    "histogram_quantile(0.95, sum by (station, le) (rate(morvik_reply_seconds_bucket[5m])))";
// increase() extrapolates to the whole window, so the result need not be a whole number; the test
// asks only whether it is zero or above.
const char* const kPromCrcPerHour =
    "sum by (station) (increase(morvik_requests_total{verdict=\"crc_bad\"}[1h]))";
const char* const kInfluxP95 =
    "SELECT PERCENTILE(\"reply_s\", 95) FROM \"morvik\" WHERE time > now() - 1h GROUP BY "
    "\"station\"";
// COUNT takes every point that has the field, so it counts requests whose ok is false too.
// fill(none) leaves out hours without points.
const char* const kInfluxCrcPerHour =
    "SELECT COUNT(\"ok\") FROM \"morvik\" WHERE \"verdict\" = 'crc_bad' AND time > now() - 1d "
    "GROUP BY time(1h), \"station\" fill(none)";

// The station and value of a query's answer that names the station, or -1.
double ValueOf(const std::vector<std::string>& answer, const std::string& station) {
    for (const std::string& line : answer) {
        if (line.rfind(station + " ", 0) == 0) {
            return std::strtod(line.c_str() + station.size() + 1, nullptr);
        }
    }
    // Keeps a station missing from the answer apart from one whose value is 0, which matters for
    // the good station's CRC errors.
    return -1;
}

// Two stations run until stopped, one of them on a line that spoils a byte of every reply:
// Prometheus (scraping node_exporter) and InfluxDB give each its p95 reply time and its CRC
// errors by the README's queries.
TEST_F(Lab, TheReadmesQueriesGiveEachStationItsP95AndItsCrcErrors) {
    // The queries must occur in the README character for character, so a change to either text
    // alone fails here.
    const std::string readme = testsupport::Slurp(MORVIK_README);
    for (const char* query : {kPromP95, kPromCrcPerHour, kInfluxP95, kInfluxCrcPerHour}) {
        EXPECT_NE(readme.find(query), std::string::npos) << query;
    }
    const recordtest::ModbusSlave good({});
    const recordtest::ModbusSlave spoiling({"--change-byte", "4"});
    const testsupport::NodeExporter exporter;
    const testsupport::Prometheus prometheus(exporter);
    // Holds both programs so that they run side by side until they are signalled below.
    std::vector<std::unique_ptr<Program>> stations;
    for (const auto& [name, slave] : {std::pair{"good", &good}, std::pair{"spoilt", &spoiling}}) {
        stations.push_back(std::make_unique<Program>(
            MORVIK_PROGRAM,
            With(Joined(
                kRead, {"--port", slave->Path(), "--count", "0", "--quiet", "--station", name,
                        "--metrics", exporter.Textfiles() + "/" + name + ".prom", "--metrics-every",
                        "1", "--influx", folder.Path() + "/" + name + ".lp"}))));
    }
    // Until Prometheus has seen both stations' counters grow.
    std::vector<std::string> p95;
    std::vector<std::string> crc;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // rate() and increase() need at least two samples in their window, so the first answers can be
    // empty. After the deadline the loop just ends, and the expectations below print the last
    // answers.
    while (std::chrono::steady_clock::now() < deadline) {
        p95 = prometheus.Query(kPromP95);
        crc = prometheus.Query(kPromCrcPerHour);
        if (ValueOf(p95, "good") > 0 && ValueOf(p95, "spoilt") > 0 && ValueOf(crc, "spoilt") > 0) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    for (const auto& station : stations) {
        station->Signal(SIGTERM);
        // Waiting for each program to end before its .lp file is read makes sure the file is
        // complete.
        EXPECT_EQ(station->Wait().status, 143);
    }
    EXPECT_GT(ValueOf(p95, "good"), 0) << testing::PrintToString(p95);
    EXPECT_LT(ValueOf(p95, "good"), 1) << testing::PrintToString(p95);
    // A reply with a bad CRC is still timed, so the spoilt station has a percentile too.
    EXPECT_GT(ValueOf(p95, "spoilt"), 0) << testing::PrintToString(p95);
    EXPECT_EQ(ValueOf(crc, "good"), 0) << testing::PrintToString(crc);
    EXPECT_GT(ValueOf(crc, "spoilt"), 0) << testing::PrintToString(crc);

    const std::string goodLines = testsupport::Slurp(folder.Path() + "/good.lp");
    const std::string spoilt = testsupport::Slurp(folder.Path() + "/spoilt.lp");
    const testsupport::Influxd influx;
    ASSERT_EQ(influx.Write(goodLines + spoilt).status, 204);
    const auto percentiles = testsupport::InfluxRows(influx.Query(kInfluxP95).body);
    // One row for each station: a percentile without GROUP BY time covers the whole range.
    ASSERT_EQ(percentiles.size(), 2u) << testing::PrintToString(percentiles);
    for (const std::string& row : percentiles) {
        const auto at = row.find("percentile=");
        ASSERT_NE(at, std::string::npos) << row;
        // The 11 skips the length of "percentile=".
        EXPECT_GT(std::strtod(row.c_str() + at + 11, nullptr), 0) << row;
    }
    // One row an hour, of the spoilt station alone: its count is every request it sent.
    const auto errors = testsupport::InfluxRows(influx.Query(kInfluxCrcPerHour).body);
    // Runs that cross a full hour give two rows, so the counts are summed: 30 before the hour and
    // 12 after it make 42.
    std::size_t counted = 0;
    for (const std::string& row : errors) {
        counted += std::strtoul(row.c_str() + row.find("count=") + 6, nullptr, 10);
    }
    // Equality shows both that each request of the spoilt station was marked crc_bad and that the
    // good station added none.
    EXPECT_EQ(counted, testsupport::Lines(spoilt).size()) << testing::PrintToString(errors);
    EXPECT_GT(counted, 0u);
}

// Adds a terminal that is read but not answered, so a test can show that a refused run sent
// nothing.
class LabFailure : public Lab {
  protected:
    // A device that answers nothing and keeps every byte: what a refused run must not touch.
    testsupport::Pty silent;
    // Must stay declared after silent: members are built in order of declaration, and this one is
    // constructed from it.
    testsupport::EchoDevice silentReader{silent, false};
};

// Tries each refused combination of outputs on the same silent terminal and checks the bytes
// received once at the end, so that single check covers every run in the test.
TEST_F(LabFailure, AnOutputThatCannotBeKeptIsRefusedBeforeAnythingIsSent) {
    const std::string fifo = folder.Path() + "/lines.lp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = folder.Path() + "/missing";
    const std::string report = folder.Path() + "/run.prom";
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    // Ends the messages about wrong options. Messages about a file that cannot be opened or is
    // named twice do not have it.
    const std::string help = " (morvik --send --help lists the options)\n";
    const std::vector<Case> cases{
        {{"--metrics", folder.Path() + "/run.txt"},
         "morvik: --metrics needs a file whose name ends in .prom, not '" + folder.Path() +
             "/run.txt'" + help},
        {{"--metrics", ".prom"},
         "morvik: --metrics needs a file whose name ends in .prom, "
         "not '.prom'" +
             help},
        {{"--metrics", missing + "/run.prom"},
         "morvik: The metrics file " + missing + "/run.prom cannot be opened: the folder " +
             missing + " does not exist\n"},
        {{"--influx", fifo},
         "morvik: The InfluxDB file " + fifo + " cannot be opened: it is not a regular file\n"},
        {{"--influx", "/dev/stdout"},
         "morvik: The InfluxDB file /dev/stdout cannot be opened: it leads into /proc, not to "
         "a file\n"},
        {{"--junit", report, "--metrics", report},
         "morvik: The report " + report + " and the metrics file " + report +
             " are one file: each record needs a file of its own\n"},
        {{"--influx", "-", "--json"},
         "morvik: --influx - and --json both want standard output" + help},
        {{"--influx", ""},
         "morvik: --influx needs the name of a file, or - for standard output" + help},
        {{"--station", ""}, "morvik: --station needs a name" + help},
    };
    for (const Case& c : cases) {
        const Finished run = Run(
            Joined({"--send", "01 03 00 00 00 0A", "--crc", "--port", silent.path()}, c.options));
        EXPECT_EQ(run.status, 2) << c.options[0];
        // The whole of standard error is compared, so an extra line or a second message would fail
        // as well.
        EXPECT_EQ(run.err, c.said);
        EXPECT_EQ(run.out, "");
    }
    // Two numbers that must be refused, one of them just past 3600, and a word that is no number.
    for (const char* every : {"0", "3601", "ten"}) {
        const Finished run = Run({"--send", "01", "--port", silent.path(), "--metrics", report,
                                  "--metrics-every", every});
        EXPECT_EQ(run.status, 2) << every;
        EXPECT_NE(run.err.find("--metrics-every"), std::string::npos) << run.err;
    }
    // A plan's run keeps its records by the same rule.
    const std::string plan = folder.Path() + "/lab.toml";
    std::ofstream(plan) << kLabPlan;
    const Finished planned = Run({"--plan", plan, "--port", silent.path(), "--influx", fifo});
    EXPECT_EQ(planned.status, 2);
    EXPECT_EQ(planned.err, "morvik: The InfluxDB file " + fifo +
                               " cannot be opened: it is not a regular file\n");
    // A field named as one of the line's own would overwrite it: refused only beside --influx.
    const std::string clash = folder.Path() + "/clash.toml";
    std::ofstream(clash) << "unit = 1\n\n[[step]]\nname = \"read\"\n"
                            "read-holding = { address = 0, count = 1 }\n"
                            "fields = [{ name = \"ok\", offset = 0 }]\n";
    const Finished clashed = Run({"--plan", clash, "--port", silent.path(), "--influx", "-"});
    EXPECT_EQ(clashed.status, 2);
    EXPECT_EQ(clashed.err,
              "morvik: step 'read' (line 3): the field 'ok' would take the place of the InfluxDB "
              "line's own field of that name; give it another name\n");
    EXPECT_EQ(clashed.out, "");
    // Several of the refused runs named this file as their report or metrics file, so its absence
    // shows that refusal comes before any output is created.
    EXPECT_FALSE(std::filesystem::exists(report));
    std::this_thread::sleep_for(100ms);  // what was written has reached the reader
    EXPECT_EQ(silentReader.Received(), "");
}

// A file size limit is a full disk that only this program meets.
TEST_F(LabFailure, AWriteThatFailsLaterFailsTheRun) {
    const recordtest::ModbusSlave slave({});
    const std::string lines = folder.Path() + "/run.lp";
    const std::string metrics = folder.Path() + "/run.prom";
    const std::string plan = folder.Path() + "/reads.toml";
    // Repeats its read 20 times to match --count 20, so both kinds of run make the same number of
    // requests. It is still one step, hence "1 passed" below.
    std::ofstream(plan) << "name = \"reads\"\nunit = 1\n\n[[step]]\nname = \"read\"\n"
                           "read-holding = { address = 0, count = 2 }\nrepeat = 20\n";
    const std::vector<std::string> send = Joined(kRead, {"--count", "20"});
    const std::vector<std::string> planned{"--plan", plan};
    struct Case {
        std::vector<std::string> run;
        std::string option;
        std::string file;
        std::string said;
        std::string passed;  // what standard output shows of every request answered
    };
    // The two messages differ: the metrics one has a further "cannot write:" before the system's
    // reason. "File too large" is the text for EFBIG.
    const std::string influxSaid =
        "morvik: The InfluxDB file " + lines + " cannot be written: File too large\n";
    const std::string metricsSaid = "morvik: The metrics file " + metrics +
                                    " cannot be written: cannot write: File too large\n";
    const std::vector<Case> cases{
        {send, "--influx", lines, influxSaid, "CRC ok 20 "},
        {send, "--metrics", metrics, metricsSaid, "CRC ok 20 "},
        {planned, "--influx", lines, influxSaid, "1 passed"},
        {planned, "--metrics", metrics, metricsSaid, "1 passed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run[0] + " " + c.option);
        // Two cases share each file, so the one left by the earlier case is removed and every run
        // starts without it.
        std::filesystem::remove(c.file);
        // prlimit sets the limit and then becomes the program, so the status is the program's own.
        // The limit of 1000 bytes applies to regular files and not to the pipe of standard output,
        // so the summary still gets through; each record has to outgrow it for the case to work.
        Program program(
            "/usr/bin/prlimit",
            With(Joined({"--fsize=1000", MORVIK_PROGRAM},
                        Joined(c.run, {"--port", slave.Path(), "--quiet", c.option, c.file}))));
        const Finished run = program.Wait();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // Every request was answered: only the record makes it fail.
        EXPECT_NE(run.out.find(c.passed), std::string::npos) << run.out;
    }
}

// With --count 0 the run has no end of its own, so only the closed pipe can finish it. 141 is 128
// + 13, the usual status for an end by SIGPIPE.
TEST_F(LabFailure, AReaderOfTheLinesThatGoesAwayEndsTheRunWith141) {
    const recordtest::ModbusSlave slave({});
    Program program(MORVIK_PROGRAM,
                    With(Joined(kRead, {"--port", slave.Path(), "--count", "0", "--influx", "-"})));
    // Waits for a whole line first, so the reader goes away in the middle of a working run and not
    // before it has begun.
    ASSERT_TRUE(program.WaitForOutput("\n"));
    program.CloseOutput();
    const Finished run = program.Wait();
    EXPECT_EQ(run.status, 141) << run.err;
}

}  // namespace
