// morvik --monitor writing what a lab collects of a bus, read back by the real servers: a
// libmodbus master and the libmodbus slave talk through the bus relay while the monitor listens;
// its --metrics file served by Debian's prometheus-node-exporter while it runs and after, checked
// by promtool, and its --influx lines written into Debian's influxd and queried back, each figure
// as the master sent it and the relay copied it. Then frames played on a line of its own (noise,
// a broadcast, an exception) with the lines alone on standard output, and the lab's records of
// both headless servers refused or failing as program runs.

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FolderFixture.h"
#include "modbus/ModbusBytes.h"
#include "record/ModbusSlave.h"
#include "support/BusTap.h"
#include "support/InfluxRows.h"
#include "support/LabServers.h"
#include "support/PromSamples.h"
#include "support/Pty.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

using consoletest::Finished;
using consoletest::Program;
using testsupport::PromLabels;
using testsupport::PromSample;

class MonitorLab : public consoletest::FolderFixture {
  protected:
    MonitorLab() : FolderFixture("morvik-monitor-lab") {}
};

using testsupport::RowsWith;

TEST_F(MonitorLab, NodeExporterAndInfluxdCountTheBusAsTheMasterSentIt) {
    constexpr int kBaud = 19200;
    const recordtest::ModbusSlave slave({"--delay-ms", "20"});
    testsupport::Pty masterLine;
    testsupport::Pty monitorLine;
    testsupport::BusTap tap(masterLine, slave.Path(), monitorLine,
                            std::chrono::microseconds(11'000'000 / kBaud), false);
    const testsupport::NodeExporter exporter;
    const std::string metrics = exporter.Textfiles() + "/bus.prom";
    const std::string influx = folder.Path() + "/bus.lp";
    Program monitor(MORVIK_PROGRAM,
                    With({"--monitor", "--port", monitorLine.path(), "--baud",
                          std::to_string(kBaud), "--json", "--station", "bus-1", "--metrics",
                          metrics, "--metrics-every", "1", "--influx", influx}));
    ASSERT_TRUE(monitor.WaitForError("listening to " + monitorLine.path()));

    // Four reads and a write answered, a read refused with exception 02 (the slave has 100
    // registers), a read of a unit that is not there: seven requests, six replies.
    modbus_t* master = modbus_new_rtu(masterLine.path().c_str(), kBaud, 'N', 8, 2);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(modbus_connect(master), 0);
    modbus_set_response_timeout(master, 0, 300'000);
    modbus_set_slave(master, 1);
    std::uint16_t registers[10];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(modbus_read_registers(master, i, 10, registers), 10);
    }
    EXPECT_EQ(modbus_write_register(master, 5, 0x1234), 1);
    EXPECT_EQ(modbus_read_registers(master, 200, 1, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    modbus_set_slave(master, 7);
    EXPECT_EQ(modbus_read_registers(master, 0, 1, registers), -1);
    modbus_close(master);
    modbus_free(master);

    const PromLabels where{{"station", "bus-1"}, {"port", monitorLine.path()}};
    auto with = [&](PromLabels more) {
        more.insert(where.begin(), where.end());
        return more;
    };
    // Seen while it runs: the unit that did not answer counted once its reply timeout passed.
    const PromLabels silent = with({{"unit", "7"}, {"function", "3"}, {"verdict", "no_reply"}});
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (PromSample(text, "morvik_exchanges_total", silent) != 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        text = exporter.Scrape().body;
    }
    EXPECT_EQ(PromSample(text, "morvik_exchanges_total", silent), 1) << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", where), -1) << text;
    monitor.Signal(SIGINT);
    const Finished run = monitor.Wait(20s);
    EXPECT_EQ(run.status, 130) << run.err;

    text = exporter.Scrape().body;
    EXPECT_EQ(PromSample(text, "node_textfile_scrape_error", {}), 0) << text;
    const std::string exchanges = "morvik_exchanges_total";
    EXPECT_EQ(
        PromSample(text, exchanges, with({{"unit", "1"}, {"function", "3"}, {"verdict", "ok"}})), 4)
        << text;
    EXPECT_EQ(
        PromSample(text, exchanges, with({{"unit", "1"}, {"function", "6"}, {"verdict", "ok"}})), 1)
        << text;
    EXPECT_EQ(
        PromSample(
            text, exchanges,
            with({{"unit", "1"}, {"function", "3"}, {"verdict", "exception"}, {"code", "2"}})),
        1)
        << text;
    EXPECT_EQ(PromSample(text, exchanges, silent), 1) << text;
    // Every frame the master and the slave sent, and nothing else.
    auto frames = [&](const char* role, const char* unit, const char* function) {
        return PromSample(
            text, "morvik_frames_total",
            with({{"unit", unit}, {"function", function}, {"role", role}, {"crc", "ok"}}));
    };
    EXPECT_EQ(frames("request", "1", "3"), 5) << text;
    EXPECT_EQ(frames("request", "1", "6"), 1) << text;
    EXPECT_EQ(frames("request", "7", "3"), 1) << text;
    EXPECT_EQ(frames("reply", "1", "3"), 5) << text;  // the exception's reply among them
    EXPECT_EQ(frames("reply", "1", "6"), 1) << text;
    EXPECT_EQ(testsupport::PromSum(text, "morvik_frames_total", where), 13) << text;
    EXPECT_EQ(PromSample(text, "morvik_noise_bytes_total", where), 0) << text;
    // A pty marks nothing: the series is there, at 0.
    EXPECT_EQ(PromSample(text, "morvik_error_bytes_total", where), 0) << text;
    EXPECT_EQ(PromSample(text, "morvik_reply_seconds_count", with({{"unit", "1"}})), 6) << text;
    // The histogram holds the reply times the monitor showed, which its bus test holds to the
    // relay's silences.
    std::int64_t shown = 0;
    for (const std::string& exchange : testsupport::LinesWith(run.out, "\"type\":\"exchange\"")) {
        const auto at = exchange.find("\"reply_us\":");
        if (at != std::string::npos) {
            shown += std::atoll(exchange.c_str() + at + 11);
        }
    }
    EXPECT_GT(shown, 0);
    const double sum = PromSample(text, "morvik_reply_seconds_sum", with({{"unit", "1"}}));
    EXPECT_NEAR(sum, static_cast<double>(shown) / 1e6, 1e-9) << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", where), 0) << text;  // ended by a signal
    const testsupport::CommandRun checked = testsupport::Promtool(metrics);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "");

    const std::string lines = testsupport::Slurp(influx);
    const testsupport::Influxd server;
    const testsupport::HttpAnswer posted = server.Write(lines);
    ASSERT_EQ(posted.status, 204) << posted.body << lines;
    const auto requests = testsupport::InfluxRows(server.Query("SELECT * FROM morvik").body);
    ASSERT_EQ(requests.size(), 7u) << lines;
    EXPECT_EQ(RowsWith(requests, {"verdict=\"ok\"\t", "ok=true\t"}), 5u);
    EXPECT_EQ(RowsWith(requests, {"verdict=\"exception\"\t", "exception=2\t"}), 1u);
    EXPECT_EQ(RowsWith(requests, {"unit=\"7\"\t", "verdict=\"no_reply\"\t", "reply_s=null\t"}), 1u);
    EXPECT_EQ(RowsWith(requests, {"station=\"bus-1\"\t"}), 7u);
    const auto framed = testsupport::InfluxRows(server.Query("SELECT * FROM morvik_frame").body);
    ASSERT_EQ(framed.size(), 13u) << lines;
    EXPECT_EQ(RowsWith(framed, {"role=\"request\"\t"}), 7u);
    EXPECT_EQ(RowsWith(framed, {"role=\"reply\"\t", "crc=\"ok\"\t"}), 6u);
    // Their bytes add up to every byte the relay copied.
    const auto total =
        testsupport::InfluxRows(server.Query("SELECT sum(bytes) FROM morvik_frame").body);
    ASSERT_EQ(total.size(), 1u);
    EXPECT_NE(total[0].find("sum=" + std::to_string(tap.Copied().size()) + "\t"), std::string::npos)
        << total[0];
}

// Frames played into a line of the test's own, one at a time, each after a quiet spell that
// starts once the monitor has read the one before: noise, a broadcast, a write with no reply and
// an exception are counted as heard, and with --influx - standard output holds the lines alone.
TEST_F(MonitorLab, NoiseBroadcastsAndExceptionsInTheSeriesAndTheLinesAloneOnStandardOutput) {
    using modbustest::Bytes;
    using modbustest::Frame;
    testsupport::Pty bus;
    const std::string metrics = folder.Path() + "/bus.prom";
    Program monitor(MORVIK_PROGRAM,
                    With({"--monitor", "--port", bus.path(), "--count", "4", "--station", "s",
                          "--metrics", metrics, "--influx", "-"}));
    ASSERT_TRUE(monitor.WaitForError("listening to " + bus.path()));
    const std::vector<Bytes> frames{Frame("01 03 00 00 00 02"), Frame("01 03 04 00 01 00 02"),
                                    Frame("02 06 00 10 12 34"), Frame("00 06 00 10 12 34"),
                                    Bytes{0xFF, 0x00, 0x55},    Frame("01 03 00 00 00 02"),
                                    Frame("01 83 02")};
    for (const Bytes& frame : frames) {
        bus.WaitUntilTaken();
        std::this_thread::sleep_for(20ms);
        bus.Write(std::string(frame.begin(), frame.end()));
    }
    const Finished run = monitor.Wait(20s);
    EXPECT_EQ(run.status, 1) << run.err;  // a write with no reply, an exception

    const auto lines = testsupport::Lines(run.out);
    ASSERT_EQ(lines.size(), 11u) << run.out;  // seven frames, four exchanges
    EXPECT_EQ(testsupport::LinesWith(run.out, "morvik_frame,").size(), 7u) << run.out;
    EXPECT_EQ(testsupport::LinesWith(run.out, "morvik,").size(), 4u) << run.out;
    const std::string port = "port=" + bus.path();
    for (const auto& [part, count] : std::vector<std::pair<std::string, std::size_t>>{
             {"morvik_frame,station=s," + port + ",role=noise bytes=3i ", 1},
             {"morvik_frame,station=s," + port + ",unit=0,function=6,role=broadcast,crc=ok ", 1},
             {"morvik,station=s," + port + ",unit=0,function=6,verdict=broadcast ok=true,", 1},
             {"morvik,station=s," + port + ",unit=2,function=6,verdict=no_reply ok=false,", 1},
             {"morvik,station=s," + port + ",unit=1,function=3,verdict=exception reply_s=", 1},
             {"morvik,station=s," + port + ",unit=1,function=3,verdict=ok reply_s=", 1},
         }) {
        EXPECT_EQ(testsupport::LinesWith(run.out, part).size(), count) << part << "\n" << run.out;
    }
    EXPECT_NE(run.err.find("4 exchanges, 2 failed, 0 unpaired frames, 3 bytes of noise"),
              std::string::npos)
        << run.err;

    const std::string text = testsupport::Slurp(metrics);
    const PromLabels where{{"station", "s"}, {"port", bus.path()}};
    EXPECT_EQ(PromSample(text, "morvik_noise_bytes_total", where), 3) << text;
    PromLabels broadcast = where;
    broadcast.insert({{"unit", "0"}, {"function", "6"}, {"verdict", "broadcast"}});
    EXPECT_EQ(PromSample(text, "morvik_exchanges_total", broadcast), 1) << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", where), 0) << text;
    const testsupport::CommandRun checked = testsupport::Promtool(metrics);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(bus.ReadAvailable(), "");  // not a byte on the bus
}

// Both directions of a 4-wire line: each frame and its noise counted with the port of the line
// it came on, an exchange with its request's.
TEST_F(MonitorLab, WithTwoPortsEachSeriesHasItsLine) {
    using modbustest::Frame;
    testsupport::Pty requests;
    testsupport::Pty replies;
    const std::string metrics = folder.Path() + "/two.prom";
    Program monitor(MORVIK_PROGRAM,
                    With({"--monitor", "--port", requests.path(), "--port2", replies.path(),
                          "--count", "1", "--quiet", "--station", "s", "--metrics", metrics}));
    ASSERT_TRUE(monitor.WaitForError("listening to " + replies.path()));
    const auto read = Frame("01 03 00 00 00 02");
    const auto reply = Frame("01 03 04 00 01 00 02");
    requests.Write(std::string(read.begin(), read.end()));
    requests.WaitUntilTaken();
    std::this_thread::sleep_for(20ms);
    replies.Write(std::string(reply.begin(), reply.end()));
    const Finished run = monitor.Wait(20s);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = testsupport::Slurp(metrics);
    auto on = [](const std::string& port, PromLabels more) {
        more.insert({{"station", "s"}, {"port", port}});
        return more;
    };
    const PromLabels frame{{"unit", "1"}, {"function", "3"}, {"crc", "ok"}};
    PromLabels request = frame;
    request["role"] = "request";
    PromLabels answer = frame;
    answer["role"] = "reply";
    EXPECT_EQ(PromSample(text, "morvik_frames_total", on(requests.path(), request)), 1) << text;
    EXPECT_EQ(PromSample(text, "morvik_frames_total", on(replies.path(), answer)), 1) << text;
    EXPECT_EQ(
        PromSample(text, "morvik_exchanges_total",
                   on(requests.path(), {{"unit", "1"}, {"function", "3"}, {"verdict", "ok"}})),
        1)
        << text;
    EXPECT_EQ(PromSample(text, "morvik_noise_bytes_total", on(replies.path(), {})), 0) << text;
    EXPECT_EQ(PromSample(text, "morvik_run_success", on(requests.path(), {})), 1) << text;
}

// The lab's records of a listening run and of a slave's: refused before the port opens (exit
// 2), or failing later (exit 1, said on standard error).
TEST_F(MonitorLab, TheLabsRecordsRefusedOrFailingAsEveryRecordIs) {
    testsupport::Pty line;
    const std::string map = folder.Path() + "/map.toml";
    std::ofstream(map) << "[[unit]]\naddress = 1\nholding = [{ address = 0, count = 2 }]\n";
    const std::string same = folder.Path() + "/same.prom";
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--monitor"}, std::vector<std::string>{"--serve", map}}) {
        SCOPED_TRACE(command.front());
        const std::vector<Case> refused{
            {{"--metrics", folder.Path() + "/none/bus.prom"}, "metrics file"},
            {{"--metrics", same, "--influx", same}, "InfluxDB file"},
            {{"--metrics", folder.Path() + "/bus.txt"}, "ends in .prom"},
            {{"--metrics-every", "0", "--metrics", same}, "--metrics-every"},
            {{"--station", "", "--influx", "-"}, "--station needs a name"},
        };
        for (const Case& c : refused) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--port", line.path()});
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const Finished run = Run(arguments);
            EXPECT_EQ(run.status, 2) << c.said << ": " << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(same)) << c.said;
        }
        // A folder gone while the run lasts: the end's write fails, and so does the run.
        const std::string gone = folder.Path() + "/gone";
        ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--port", line.path(), "--metrics", gone + "/run.prom"});
        Program program(MORVIK_PROGRAM, With(arguments));
        ASSERT_TRUE(command.front() == "--monitor"
                        ? program.WaitForError("listening to " + line.path())
                        : program.WaitForOutput("serving 1 unit on " + line.path()));
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        program.Signal(SIGTERM);
        const Finished ended = program.Wait();
        EXPECT_EQ(ended.status, command.front() == "--monitor" ? 143 : 1) << ended.err;
        EXPECT_NE(ended.err.find("The metrics file " + gone + "/run.prom cannot be written"),
                  std::string::npos)
            << ended.err;
    }
    // Standard output is either the lab's lines or the JSON Lines.
    const Finished both = Run({"--monitor", "--port", line.path(), "--json", "--influx", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--influx - and --json both want standard output"), std::string::npos)
        << both.err;
}

}  // namespace
