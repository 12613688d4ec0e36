// morvik --serve writing what a lab collects of a slave, read back by the real servers: its
// --metrics file served by Debian's prometheus-node-exporter while the slave runs and after,
// checked by promtool, its --influx lines written into Debian's influxd and queried back, each
// figure as libmodbus's master and mbpoll met the slave; the lines alone on standard output with
// --influx -; and the lab's records refused or failing as program runs.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ServeFixture.h"
#include "support/InfluxRows.h"
#include "support/LabServers.h"
#include "support/PromSamples.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using servetest::Finished;
using servetest::kMap;
using servetest::Master;
using servetest::Program;
using testsupport::PromLabels;
using testsupport::PromSample;

class ServeLab : public servetest::Serve {};

TEST_F(ServeLab, NodeExporterAndInfluxdCountWhatTheMasterWasServed) {
    const testsupport::NodeExporter exporter;
    const std::string metrics = exporter.Textfiles() + "/slave.prom";
    const std::string influx = folder.Path() + "/slave.lp";
    // Every reply of unit 2 goes out with a bad CRC.
    const std::string map = WriteMap(std::string(kMap) + "\n[[fault]]\nunit = 2\ncrc-bad = true\n");
    Program slave(MORVIK_PROGRAM, With({"--serve", map, "--port", line.A(), "--baud", "9600",
                                        "--station", "slave-1", "--metrics", metrics,
                                        "--metrics-every", "1", "--influx", influx}));
    ASSERT_TRUE(slave.WaitForOutput("serving 2 units on " + line.A()));
    const Master master(line.B());
    ASSERT_TRUE(master.Connected());
    // Ten requests answered, of eight functions.
    servetest::ReadWriteAndReadBack(master);
    std::uint16_t registers[2];
    // Input register 5 is beyond the map's two: exception 02.
    EXPECT_EQ(modbus_read_input_registers(master.Unit(1), 5, 1, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_registers(master.Unit(2), 0, 2, registers), -1);
    EXPECT_EQ(errno, EMBBADCRC);
    modbus_flush(master.Unit(9));
    EXPECT_EQ(modbus_read_registers(master.Unit(9), 0, 1, registers), -1);  // nobody's
    EXPECT_EQ(errno, ETIMEDOUT);

    const PromLabels where{{"station", "slave-1"}, {"port", line.A()}};
    auto with = [&](PromLabels more) {
        more.insert(where.begin(), where.end());
        return more;
    };
    const auto answered = [&](const char* function) {
        return with({{"unit", "1"}, {"function", function}, {"outcome", "answered"}});
    };
    // Seen while it runs: the file is written every second, with no verdict on the run yet.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (PromSample(text, "morvik_served_requests_total",
                      with({{"unit", "9"},
                            {"function", "3"},
                            {"outcome", "ignored"},
                            {"reason", "other_unit"}})) != 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        text = exporter.Scrape().body;
    }
    EXPECT_EQ(PromSample(text, "morvik_served_requests_total", answered("3")), 3) << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", where), -1) << text;

    const Finished ended = End(slave);
    EXPECT_EQ(ended.status, 0) << ended.err;
    text = exporter.Scrape().body;
    EXPECT_EQ(PromSample(text, "node_textfile_scrape_error", {}), 0) << text;
    const std::string served = "morvik_served_requests_total";
    for (const auto& [function, count] : std::vector<std::pair<const char*, int>>{
             {"1", 1}, {"2", 1}, {"3", 3}, {"4", 1}, {"5", 1}, {"6", 1}, {"15", 1}, {"16", 1}}) {
        EXPECT_EQ(PromSample(text, served, answered(function)), count) << function << text;
    }
    EXPECT_EQ(
        PromSample(
            text, served,
            with({{"unit", "1"}, {"function", "4"}, {"outcome", "exception"}, {"code", "2"}})),
        1)
        << text;
    EXPECT_EQ(
        PromSample(
            text, served,
            with({{"unit", "2"}, {"function", "3"}, {"outcome", "fault"}, {"fault", "crc_bad"}})),
        1)
        << text;
    // Every reply that went out has its turnaround: 3.5 characters at 9600 baud are 4 ms.
    EXPECT_EQ(PromSample(text, "morvik_turnaround_seconds_count", with({{"unit", "1"}})), 11)
        << text;
    EXPECT_EQ(PromSample(text, "morvik_turnaround_seconds_count", with({{"unit", "2"}})), 1)
        << text;
    const double sum = PromSample(text, "morvik_turnaround_seconds_sum", with({{"unit", "1"}}));
    EXPECT_GT(sum, 11 * 0.004) << text;
    EXPECT_LT(sum, 11 * 0.5) << text;
    EXPECT_EQ(
        PromSample(text, "morvik_turnaround_seconds_bucket", with({{"unit", "1"}, {"le", "+Inf"}})),
        11)
        << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", where), 1) << text;
    const testsupport::CommandRun checked = testsupport::Promtool(metrics);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "");

    // The same requests in InfluxDB, a line each.
    const std::string lines = testsupport::Slurp(influx);
    const testsupport::Influxd server;
    const testsupport::HttpAnswer posted = server.Write(lines);
    ASSERT_EQ(posted.status, 204) << posted.body << lines;
    const auto rows = testsupport::InfluxRows(server.Query("SELECT * FROM morvik_served").body);
    ASSERT_EQ(rows.size(), 13u) << lines;
    auto count = [&](const std::string& part) { return testsupport::RowsWith(rows, {part}); };
    EXPECT_EQ(count("outcome=\"answered\"\t"), 10u);
    EXPECT_EQ(count("exception=2\t"), 1u);
    EXPECT_EQ(count("fault=\"crc_bad\"\t"), 1u);
    EXPECT_EQ(count("reason=\"other_unit\"\t"), 1u);
    EXPECT_EQ(count("station=\"slave-1\"\t"), 13u);
    EXPECT_EQ(count("port=" + testsupport::Quoted(line.A()) + "\t"), 13u);
    EXPECT_EQ(count("turnaround_s=null\t"), 1u);  // the ignored request's
}

TEST_F(ServeLab, WithInfluxOnStandardOutputItHoldsTheLinesAlone) {
    Program slave(MORVIK_PROGRAM, With({"--serve", WriteMap(kMap), "--port", line.A(), "--baud",
                                        "9600", "--station", "s", "--influx", "-"}));
    ASSERT_TRUE(slave.WaitForError("serving 2 units on " + line.A()));
    const Finished read = Mbpoll({"-a", "1", "-t", "4", "-r", "0", "-c", "2", line.B()});
    EXPECT_EQ(read.status, 0) << read.err;
    const Finished outside = Mbpoll({"-a", "1", "-t", "3", "-r", "1", "-c", "2", line.B()});
    EXPECT_EQ(outside.status, 1);
    const Finished ended = End(slave);
    EXPECT_EQ(ended.status, 0) << ended.err;
    const auto lines = testsupport::Lines(ended.out);
    ASSERT_EQ(lines.size(), 2u) << ended.out;
    EXPECT_TRUE(lines[0].starts_with("morvik_served,station=s,port=" + line.A() +
                                     ",unit=1,function=3,outcome=answered exception=0i,"
                                     "turnaround_s="))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("morvik_served,station=s,port=" + line.A() +
                                     ",unit=1,function=4,outcome=exception exception=2i,"))
        << lines[1];
    EXPECT_NE(ended.err.find("served 2 requests: 1 answered, 1 exception (02 x1)"),
              std::string::npos)
        << ended.err;
}

}  // namespace
