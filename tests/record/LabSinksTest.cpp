// The lab's sinks on summaries made by hand: every verdict's kind, the metrics file's series
// and the InfluxDB lines, exactly; then a plan's step and field names, awkward ones included,
// read back through Debian's node_exporter and influxd.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "record/Heard.h"
#include "record/InfluxLines.h"
#include "record/MetricsFile.h"
#include "record/VerdictKind.h"
#include "support/InfluxRows.h"
#include "support/LabServers.h"
#include "support/TextFile.h"

using namespace std::chrono_literals;

namespace {

// Builds a closed master's request with unit 1 and function 3. The reply time also decides the
// received count, 9 bytes or 0, so passing nullopt gives a request that heard nothing. The
// exception number and the step stay unset, and a test that needs them fills them in.
record::Summary Answered(std::string verdict, bool pass,
                         std::optional<std::chrono::microseconds> reply = 1500us) {
    record::Summary summary;
    summary.closed = record::Summary::Closed::complete;
    summary.judgement.verdict = std::move(verdict);
    summary.judgement.pass = pass;
    summary.received = reply ? 9 : 0;
    summary.replyTime = reply;
    summary.unit = 1;
    summary.function = 3;
    // A fixed wall time lets the InfluxDB tests compare timestamps digit by digit. The cast is
    // needed because the system clock's tick differs between platforms; the last digits survive
    // only where it counts nanoseconds.
    summary.onWire.wall = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(1'700'000'000'123'456'789)));
    return summary;
}

// The kinds become label values, so the counts, bytes and codes inside a verdict must not reach
// them: "short reply (3 of 9 bytes)" and any other count have to share the one kind short_reply.
TEST(VerdictKind, EachVerdictHasAKindWithoutNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CRC ok", "ok"},
        {"no reply", "no_reply"},
        {"short reply (3 of 9 bytes)", "short_reply"},
        {"CRC bad", "crc_bad"},
        {"wrong unit", "wrong_unit"},
        {"exception 02 (illegal data address)", "exception"},
        {"wrong function", "wrong_function"},
        {"length bad", "length_bad"},
        {"wrong value", "wrong_value"},
        {"trailing 2 bytes", "trailing"},
        {"unexpected at byte 3 (got 01, want 02)", "unexpected"},
        {"no echo", "no_echo"},
        {"echo only", "echo_only"},
        {"echo or reply", "echo_or_reply"},
        {"broadcast", "broadcast"},
        {"reply to a broadcast", "reply_to_broadcast"},
        {"as expected", "ok"},
        {"CRC ok, want exception 03", "unexpected_verdict"},
    };
    for (const auto& [verdict, kind] : cases) {
        // The pass flag follows from the expected kind. It is false for "CRC ok, want exception
        // 03", which starts like a good reply but has to come out as unexpected_verdict.
        const bool pass = kind == "ok" || kind == "broadcast";
        EXPECT_EQ(record::VerdictKind(Answered(verdict, pass)), kind) << verdict;
    }
    // A request that is not Modbus, with nothing expected: anything back passes.
    EXPECT_EQ(record::VerdictKind(Answered("", false)), "ok");
    // The verdict is empty as in the check before, but nothing was received, and that alone turns
    // ok into no_reply.
    EXPECT_EQ(record::VerdictKind(Answered("", false, std::nullopt)), "no_reply");
    // An interrupted window has no kind at all, even with 9 bytes received.
    record::Summary interrupted = Answered("", false);
    interrupted.closed = record::Summary::Closed::interrupted;
    EXPECT_EQ(record::VerdictKind(interrupted), "");
    // A plan's failing check names its own kind.
    record::StepPart step{"plan", "read", {}, "max_reply"};
    // The text matches none of the verdicts listed above, so the kind has to come from the step,
    // whose last member names the check that failed.
    record::Summary checked = Answered("reply 61.2 ms, at most 50", false);
    // The summary holds only a pointer to the step, so the step must outlive each use of the
    // summary.
    checked.step = &step;
    EXPECT_EQ(record::VerdictKind(checked), "max_reply");
}

// Buckets are cumulative, as Prometheus has them: a reply counts in its own bucket and in each
// wider one. The three timed replies are 500, 3000 and, by default, 1500 microseconds, so the
// bounds 0.0005, 0.002 and 0.005 read 1, 2 and 3, and the sum is 0.005 seconds.
TEST(MetricsFile, CountsBucketsAndFieldsAsTheTextFormatWantsThem) {
    record::MetricsFile metrics({"/nowhere.prom", "st", "COM1", "", 10s});
    metrics.Add(Answered("CRC ok", true, 500us));   // on a bound: in its bucket
    metrics.Add(Answered("CRC ok", true, 3000us));  // in 0.005
    record::Summary exception = Answered("exception 02 (illegal data address)", false);
    // Answered sets only the verdict's text, so the number expected in the code label is given
    // here as well.
    exception.judgement.exception = 2;
    metrics.Add(exception);
    // Counted as a request but not timed, which is why four requests are counted and the
    // histogram's count is 3.
    metrics.Add(Answered("no reply", false, std::nullopt));
    record::Summary interrupted = Answered("", false);
    interrupted.closed = record::Summary::Closed::interrupted;
    metrics.Add(interrupted);  // neither passed nor failed: not counted
    const std::string text = metrics.Text(true);
    const auto lines = testsupport::Lines(text);
    // Compares whole lines, since a search within the text would also accept a value of 1 where
    // the file says 12.
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string l = "station=\"st\",port=\"COM1\"";
    EXPECT_TRUE(has("morvik_requests_total{" + l + ",verdict=\"ok\"} 2")) << text;
    EXPECT_TRUE(has("morvik_requests_total{" + l + ",verdict=\"exception\",code=\"2\"} 1")) << text;
    EXPECT_TRUE(has("morvik_requests_total{" + l + ",verdict=\"no_reply\"} 1")) << text;
    // No such verdict was added; its series is there at zero from the start, so a later first
    // failure shows as an increase.
    EXPECT_TRUE(has("morvik_requests_total{" + l + ",verdict=\"crc_bad\"} 0")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_bucket{" + l + ",le=\"0.0005\"} 1")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_bucket{" + l + ",le=\"0.002\"} 2")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_bucket{" + l + ",le=\"0.005\"} 3")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_bucket{" + l + ",le=\"+Inf\"} 3")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_sum{" + l + "} 0.005")) << text;
    EXPECT_TRUE(has("morvik_reply_seconds_count{" + l + "} 3")) << text;
    EXPECT_TRUE(has("morvik_run_success{" + l + "} 1")) << text;
    // The text format requires the last line to end in a line feed.
    EXPECT_TRUE(text.ends_with("\n"));
    // While the run lasts there is no verdict on it; the other series stay.
    const std::string running = metrics.Text(std::nullopt);
    EXPECT_EQ(running.find("morvik_run_success{"), std::string::npos) << running;
    EXPECT_NE(running.find("morvik_run_start_timestamp_seconds{" + l + "} "), std::string::npos);
    // The bare name is absent too, so no header line announces a series that has no sample.
    EXPECT_EQ(running.find("morvik_run_success"), std::string::npos);
}

// The test passes its own times to WriteIfDue and never sleeps; the schedule is judged only by the
// time handed in.
TEST(MetricsFile, WrittenWhenDueAndAtTheEndOnly) {
    const testsupport::TempFolder folder("morvik-metrics");
    const std::string path = folder.Path() + "/run.prom";
    record::MetricsFile metrics({path, "st", "COM1", "", 5s});
    // One millisecond early nothing may be written, and a file that does not exist reads back as
    // an empty string.
    metrics.WriteIfDue(metrics.NextWrite() - 1ms);
    EXPECT_EQ(testsupport::Slurp(path), "");
    // Kept before the write, because writing moves NextWrite on; the next is then due 5 seconds,
    // the configured interval, after this one.
    const auto due = metrics.NextWrite();
    metrics.WriteIfDue(due);
    EXPECT_NE(testsupport::Slurp(path).find("morvik_run_start_timestamp_seconds"),
              std::string::npos);
    EXPECT_EQ(metrics.NextWrite(), due + 5s);
    // Finish writes without waiting for the next due time, and false becomes a run success of 0.
    metrics.Finish(false);
    EXPECT_NE(testsupport::Slurp(path).find("morvik_run_success{station=\"st\",port=\"COM1\"} 0\n"),
              std::string::npos);
    EXPECT_EQ(metrics.Problem(), "");

    // Finish reports nothing by itself here; the reason for a failed write is kept for Problem,
    // with the system's own wording in it.
    record::MetricsFile nowhere({folder.Path() + "/gone/run.prom", "st", "COM1", "", 5s});
    nowhere.Finish(true);
    EXPECT_NE(nowhere.Problem().find("No such file or directory"), std::string::npos)
        << nowhere.Problem();
}

// Each case checks a whole line: tags, fields, nanosecond timestamp and line feed. In tags,
// commas, spaces and equals signs get a backslash while double quotes stay as they are, and a tag
// without a value is left out because the protocol has no empty tag values.
TEST(InfluxLines, OneLineARequestEscapedByTheProtocolsRules) {
    struct Case {
        const char* what;
        record::InfluxLines::Labels labels;
        record::Summary summary;
        std::string line;
    };
    record::StepPart step{"my plan", "read, \"all\"", {{"volt age", 12.5}, {"a=b", 2}}, ""};
    // InfluxDB has no NaN, so that field is dropped while x beside it is kept. The empty plan and
    // step names leave their tags out.
    record::StepPart odd{"", "", {{"nan", std::nan("")}, {"x", 1}}, ""};
    record::Summary ofStep = Answered("CRC ok", true);
    ofStep.step = &step;
    record::Summary ofOdd = Answered("no reply", false, std::nullopt);
    ofOdd.step = &odd;
    // The pass flag is false, yet the line must say ok=true: without a verdict, the received bytes
    // are what count.
    record::Summary notModbus = Answered("", false);
    // Without a unit and a function the line carries neither tag, rather than a zero that would
    // look like a real one.
    notModbus.unit.reset();
    notModbus.function.reset();
    record::Summary exception = Answered("exception 04 (slave device failure)", false);
    exception.judgement.exception = 4;
    const std::string at = " 1700000000123456789\n";
    const std::vector<Case> cases{
        {"plain",
         {"st", "COM1"},
         Answered("CRC ok", true),
         "morvik,station=st,port=COM1,unit=1,function=3,verdict=ok "
         "reply_s=0.0015,ok=true,exception=0i" +
             at},
        {"a step and its fields",
         {"st", "COM1"},
         ofStep,
         "morvik,station=st,port=COM1,plan=my\\ plan,step=read\\,\\ \"all\",unit=1,function=3,"
         "verdict=ok reply_s=0.0015,ok=true,exception=0i,volt\\ age=12.5,a\\=b=2" +
             at},
        {"no reply, a field no float can be",
         {"st", "COM1"},
         ofOdd,
         "morvik,station=st,port=COM1,unit=1,function=3,verdict=no_reply "
         "ok=false,exception=0i,x=1" +
             at},
        {"empty tags left out",
         {"", "/dev/a=b c,d"},
         notModbus,
         "morvik,port=/dev/a\\=b\\ c\\,d,verdict=ok reply_s=0.0015,ok=true,exception=0i" + at},
        {"an exception",
         {"st", "COM1"},
         exception,
         "morvik,station=st,port=COM1,unit=1,function=3,verdict=exception "
         "reply_s=0.0015,ok=false,exception=4i" +
             at},
        {"no newline in a line, a backslash kept from what follows",
         {"a\nb", "c\\"},
         Answered("CRC ok", true),
         "morvik,station=a\\ b,port=c/,unit=1,function=3,verdict=ok "
         "reply_s=0.0015,ok=true,exception=0i" +
             at},
    };
    for (const Case& c : cases) {
        std::vector<std::string> written;
        // The labels are fixed when the object is made, so each case gets its own, and the writer
        // copies the line since a view need not outlive the call.
        record::InfluxLines lines(c.labels, [&](std::string_view line) {
            written.emplace_back(line);
            return true;
        });
        lines.Add(c.summary);
        // ASSERT rather than EXPECT, because the next line reads the first element and an empty
        // vector has none.
        ASSERT_EQ(written.size(), 1u) << c.what;
        EXPECT_EQ(written[0], c.line) << c.what;
    }
    // An interrupted window is no request to count; a writer that failed is given no more.
    int calls = 0;
    // The writer refuses its first five calls. Only one is made: the interrupted summary never
    // reaches it, the first answered one fails, and the second is held back because the failure is
    // remembered.
    record::InfluxLines failing({"st", "COM1"}, [&](std::string_view) { return ++calls > 5; });
    record::Summary interrupted = Answered("", false);
    interrupted.closed = record::Summary::Closed::interrupted;
    failing.Add(interrupted);
    EXPECT_EQ(calls, 0);
    failing.Add(Answered("CRC ok", true));
    failing.Add(Answered("CRC ok", true));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(failing.Failed());
}

// A slave's requests served and a listener's frames and exchanges: each to its series in the
// metrics file, with its labels from fixed sets, and to its InfluxDB line.
TEST(MetricsFile, ASlavesAndAListenersSeriesByUnitFunctionAndOutcome) {
    // A deque keeps its elements in place when it grows at the end. In a vector, a later part
    // could move the earlier ones and leave the pointers in older summaries dangling.
    std::deque<record::ServedPart> parts;
    auto served = [&](std::string_view outcome, std::optional<std::uint8_t> unit,
                      std::optional<std::uint8_t> function) {
        record::Summary summary;
        // Points at the part just added, so parts.back() after a call to served is the part of the
        // newest summary, and details must be filled in before the next call.
        summary.served = &parts.emplace_back();
        parts.back().outcome = outcome;
        summary.unit = unit;
        summary.function = function;
        return summary;
    };
    record::MetricsFile slave(
        {"/nowhere.prom", "st", "COM2", "", 10s, record::MetricsFile::Kind::served});
    record::Summary answered = served("answered", 1, 3);
    // The same summary is added twice, giving two turnarounds of 1.8 ms in the 0.002 bucket; the
    // 30 ms exception below brings the 0.05 bucket to 3.
    answered.replyTime = 1800us;
    slave.Add(answered);
    slave.Add(answered);
    record::Summary refused = served("exception", 1, 4);
    refused.judgement.exception = 2;
    refused.replyTime = 30ms;
    slave.Add(refused);
    record::Summary spoilt = served("fault", 2, 6);
    // A fault is written as the slave's option has it and turned into a label: the hyphen becomes
    // an underscore, and "delay=150" further down loses its value, so different delays share one
    // series.
    parts.back().fault = "crc-bad";
    slave.Add(spoilt);
    // With no unit and no function known, the series has neither label, unlike the next request,
    // whose odd values are both folded into "other".
    record::Summary ignored = served("ignored", std::nullopt, std::nullopt);
    parts.back().reason = "crc_bad";
    slave.Add(ignored);
    record::Summary odd = served("ignored", 250, 0x41);  // a reserved unit, no function
    parts.back().reason = "other_unit";
    slave.Add(odd);
    // Cut short by the run's end, its reply not gone: served all the same.
    record::Summary cut = served("fault", 1, 3);
    parts.back().fault = "delay=150";
    // In a master's file an interrupted window is not counted; here it is, under its fault, and
    // the file's kind makes the difference.
    cut.closed = record::Summary::Closed::interrupted;
    slave.Add(cut);
    const std::string text = slave.Text(true);
    const auto lines = testsupport::Lines(text);
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string l = "station=\"st\",port=\"COM2\"";
    const std::string name = "morvik_served_requests_total{" + l;
    EXPECT_TRUE(has(name + ",unit=\"1\",function=\"3\",outcome=\"answered\"} 2")) << text;
    EXPECT_TRUE(has(name + ",unit=\"1\",function=\"3\",outcome=\"fault\",fault=\"delay\"} 1"))
        << text;
    EXPECT_TRUE(has(name + ",unit=\"1\",function=\"4\",outcome=\"exception\",code=\"2\"} 1"))
        << text;
    EXPECT_TRUE(has(name + ",unit=\"2\",function=\"6\",outcome=\"fault\",fault=\"crc_bad\"} 1"))
        << text;
    EXPECT_TRUE(has(name + ",outcome=\"ignored\",reason=\"crc_bad\"} 1")) << text;
    EXPECT_TRUE(has(
        name + ",unit=\"other\",function=\"other\",outcome=\"ignored\",reason=\"other_unit\"} 1"))
        << text;
    EXPECT_TRUE(has("morvik_turnaround_seconds_bucket{" + l + ",unit=\"1\",le=\"0.002\"} 2"))
        << text;
    EXPECT_TRUE(has("morvik_turnaround_seconds_bucket{" + l + ",unit=\"1\",le=\"0.05\"} 3"))
        << text;
    // Only the two answers and the exception carry a reply time, so the faulted request of unit 1
    // is counted as served but not timed.
    EXPECT_TRUE(has("morvik_turnaround_seconds_count{" + l + ",unit=\"1\"} 3")) << text;
    EXPECT_TRUE(has("morvik_run_success{" + l + "} 1")) << text;
    // A slave's file holds none of a master's series.
    EXPECT_EQ(text.find("morvik_requests_total"), std::string::npos) << text;
    EXPECT_EQ(text.find("morvik_reply_seconds"), std::string::npos) << text;

    record::MetricsFile bus(
        {"/nowhere.prom", "st", "COM1", "", 10s, record::MetricsFile::Kind::heard});
    // Noise is counted from the start, so a rate() has a series to start from.
    EXPECT_NE(
        bus.Text(std::nullopt).find("morvik_noise_bytes_total{station=\"st\",port=\"COM1\"} 0\n"),
        std::string::npos);
    // Builds a frame without a time or error bytes, since the metrics file shows neither time;
    // errors are set afterwards where needed. An empty port stands for the sink's own, COM1 here.
    auto frame = [](std::string_view port, std::string_view role, bool crc,
                    std::optional<std::uint8_t> unit, std::optional<std::uint8_t> function,
                    std::size_t bytes) {
        record::HeardFrame one;
        one.port = port;
        one.role = role;
        one.crcOk = crc;
        one.unit = unit;
        one.function = function;
        one.bytes = bytes;
        return one;
    };
    bus.Add(frame("", "request", true, 1, 3, 8));
    // 0x83 is function 3 with the top bit set, the Modbus mark of an exception reply. Clearing it
    // puts the reply under function 3 beside its request.
    bus.Add(frame("", "reply", true, 1, 0x83, 5));  // an exception: its request's function
    bus.Add(frame("", "noise", false, std::nullopt, std::nullopt, 3));
    bus.Add(frame("COM3", "unpaired", false, 9, 3, 7));
    // Noise adds its bytes, not its frames: these two give 4 + 2 = 6 for COM3, apart from the 3 of
    // COM1.
    bus.Add(frame("COM3", "noise", false, std::nullopt, std::nullopt, 4));
    bus.Add(frame("COM3", "noise", false, std::nullopt, std::nullopt, 2));
    record::HeardFrame marked = frame("COM3", "unpaired", false, 9, 3, 7);
    // The error bytes go to a counter of their own. The frame itself has the same labels as the
    // earlier unpaired one, so that series reaches 2.
    marked.errors = 2;
    bus.Add(marked);
    record::HeardExchange exchange;
    exchange.unit = 1;
    exchange.function = 3;
    // The verdict's text is reduced to a kind just as a master's is, and the number set below
    // supplies the code label.
    exchange.verdict = "exception 02 (illegal data address)";
    exchange.exception = 2;
    exchange.replyTime = 4ms;
    bus.Add(exchange);
    // No reply time is set, so this exchange counts under no_reply but must not open a histogram
    // for COM3.
    record::HeardExchange silent;
    silent.port = "COM3";
    silent.unit = 7;
    silent.function = 3;
    silent.verdict = "no reply";
    bus.Add(silent);
    const std::string heard = bus.Text(false);
    const auto seen = testsupport::Lines(heard);
    auto in = [&](const std::string& line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    const std::string one = "{station=\"st\",port=\"COM1\"";
    const std::string three = "{station=\"st\",port=\"COM3\"";
    EXPECT_TRUE(in("morvik_frames_total" + one +
                   ",unit=\"1\",function=\"3\",role=\"request\",crc=\"ok\"} 1"))
        << heard;
    EXPECT_TRUE(
        in("morvik_frames_total" + one + ",unit=\"1\",function=\"3\",role=\"reply\",crc=\"ok\"} 1"))
        << heard;
    EXPECT_TRUE(in("morvik_frames_total" + three +
                   ",unit=\"9\",function=\"3\",role=\"unpaired\",crc=\"bad\"} 2"))
        << heard;
    EXPECT_TRUE(in("morvik_noise_bytes_total" + one + "} 3")) << heard;
    EXPECT_TRUE(in("morvik_noise_bytes_total" + three + "} 6")) << heard;
    EXPECT_TRUE(in("morvik_error_bytes_total" + one + "} 0")) << heard;
    EXPECT_TRUE(in("morvik_error_bytes_total" + three + "} 2")) << heard;
    EXPECT_TRUE(in("morvik_exchanges_total" + one +
                   ",unit=\"1\",function=\"3\",verdict=\"exception\",code=\"2\"} 1"))
        << heard;
    EXPECT_TRUE(
        in("morvik_exchanges_total" + three + ",unit=\"7\",function=\"3\",verdict=\"no_reply\"} 1"))
        << heard;
    EXPECT_TRUE(in("morvik_reply_seconds_bucket" + one + ",unit=\"1\",le=\"0.005\"} 1")) << heard;
    EXPECT_TRUE(in("morvik_reply_seconds_count" + one + ",unit=\"1\"} 1")) << heard;
    EXPECT_EQ(heard.find("morvik_reply_seconds_count" + three), std::string::npos) << heard;
    EXPECT_TRUE(in("morvik_run_success" + one + "} 0")) << heard;
}

// However long a run and whatever a line carries, the series are a fixed set: every unit byte
// and every function byte heard gives at most 249 units (0-247 and other) by 9 functions (the
// eight known and other).
TEST(MetricsFile, EveryUnitAndFunctionByteGivesABoundedSetOfSeries) {
    record::MetricsFile bus(
        {"/nowhere.prom", "st", "COM1", "", 10s, record::MetricsFile::Kind::heard});
    // The counters are wider than a byte on purpose: a byte would wrap from 255 to 0 and the loop
    // would never end.
    for (int unit = 0; unit < 256; ++unit) {
        for (int function = 0; function < 256; ++function) {
            record::HeardFrame frame;
            frame.role = "request";
            frame.crcOk = true;
            frame.unit = static_cast<std::uint8_t>(unit);
            frame.function = static_cast<std::uint8_t>(function);
            frame.bytes = 8;
            bus.Add(frame);
        }
    }
    // 65536 different pairs go in, and 249 * 9 = 2241 series come out. A label taken straight from
    // the byte would show here as a larger number.
    const auto series = testsupport::LinesWith(bus.Text(std::nullopt), "morvik_frames_total{");
    EXPECT_EQ(series.size(), 249u * 9u);
    const std::string text = bus.Text(std::nullopt);
    // 248-255 as other, and of functions all but the known eight and their exception replies.
    EXPECT_NE(text.find("unit=\"other\",function=\"other\",role=\"request\",crc=\"ok\"} " +
                        std::to_string(8 * (256 - 16))),
              std::string::npos);
    // The count is 2 because functions 0x03 and 0x83 share the label 3; the role stays "request"
    // for both, so nothing else separates them.
    EXPECT_NE(text.find("unit=\"7\",function=\"3\",role=\"request\",crc=\"ok\"} 2\n"),
              std::string::npos);
}

// Three kinds of record go through one writer, each to its own measurement, and the lines come out
// in the order they were added. The timestamp comes from a different member for each: the wall
// time on the wire for a served request, the first byte for a frame, the request's end for an
// exchange.
TEST(InfluxLines, ASlavesAndAListenersLines) {
    std::vector<std::string> written;
    record::InfluxLines lines({"st", "COM2"}, [&](std::string_view line) {
        written.emplace_back(line);
        return true;
    });
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(1'700'000'000'123'456'789)));
    // The text "delay=250" is cut to the tag fault=delay, while the 250 ms of the reply time
    // appear as a turnaround of 0.25 seconds.
    record::ServedPart delayed{"", "", "fault", "delay=250", ""};
    record::Summary served;
    served.served = &delayed;
    served.unit = 1;
    served.function = 3;
    served.replyTime = 250ms;
    served.onWire.wall = at;
    lines.Add(served);
    // Nothing here has a unit, function or turnaround, so exception=0i is the line's only field.
    // The protocol needs at least one.
    record::ServedPart spoilt{"", "", "ignored", "", "crc_bad"};
    record::Summary ignored;
    ignored.served = &spoilt;
    ignored.onWire.wall = at;
    lines.Add(ignored);
    record::HeardFrame frame;
    // A port of its own replaces the sink's COM2 and is escaped like any other tag; the noise
    // below has none and falls back to COM2.
    frame.port = "a b";
    frame.role = "reply";
    frame.crcOk = true;
    frame.unit = 1;
    frame.function = 0x83;
    frame.bytes = 5;
    frame.first = at;
    lines.Add(frame);
    record::HeardFrame noise;
    noise.role = "noise";
    noise.bytes = 3;
    // Error bytes are written only when there are some: this line ends in errors=1i, and the reply
    // before it has no such field. The noise has no crc tag either.
    noise.errors = 1;
    noise.first = at;
    lines.Add(noise);
    // An exchange overheard goes to the same measurement as a master's own request, with the same
    // tags and fields, so one query can read both.
    record::HeardExchange exchange;
    exchange.unit = 1;
    exchange.function = 3;
    exchange.verdict = "CRC ok";
    exchange.pass = true;
    exchange.replyTime = 1500us;
    exchange.requestEnd = at;
    lines.Add(exchange);
    const std::string stamp = " 1700000000123456789\n";
    EXPECT_EQ(written,
              (std::vector<std::string>{
                  "morvik_served,station=st,port=COM2,unit=1,function=3,outcome=fault,"
                  "fault=delay exception=0i,turnaround_s=0.25" +
                      stamp,
                  "morvik_served,station=st,port=COM2,outcome=ignored,reason=crc_bad "
                  "exception=0i" +
                      stamp,
                  "morvik_frame,station=st,port=a\\ b,unit=1,function=3,role=reply,crc=ok "
                  "bytes=5i" +
                      stamp,
                  "morvik_frame,station=st,port=COM2,role=noise bytes=3i,errors=1i" + stamp,
                  // As a master's request is written.
                  "morvik,station=st,port=COM2,unit=1,function=3,verdict=ok "
                  "reply_s=0.0015,ok=true,exception=0i" +
                      stamp,
              }));
}

using testsupport::Quoted;

// The other tests compare text with text; this one lets the real servers parse it and looks for
// the names in what they give back. It needs both programs on the machine.
TEST(LabSinks, AwkwardPlanStepAndFieldNamesSurviveBothServers) {
    struct Case {
        std::string plan;
        std::string step;
        std::string field;
        double value;
        std::string influxField;  // as InfluxDB keeps it
    };
    // Each row strains a different rule: commas, quotes and spaces, then equals signs, then
    // backslashes. Only the trailing backslash is changed on its way to InfluxDB; Prometheus keeps
    // it escaped, hence the separate column.
    const std::vector<Case> cases{
        {"bench plan", "read, \"all\" registers", "volt age", 12.5, "volt age"},
        {"p=1", "write=5,then read", "a,b", -3, "a,b"},
        // The protocol cannot end a name in a backslash.
        {"quote\"s", "back\\slash", "x\\", 0.25, "x/"},
    };
    // Started before the files are written, because they go into the folder it reads.
    const testsupport::NodeExporter exporter;
    std::string lines;
    std::vector<record::StepPart> steps;
    // Reserving the full size keeps the steps where they are, so the references and pointers taken
    // in the loop stay valid as more are added.
    steps.reserve(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const record::StepPart& step =
            steps.emplace_back(record::StepPart{c.plan, c.step, {{c.field, c.value}}, ""});
        // The plan is a label of the whole sink, so each plan gets its own file. The exporter's
        // textfile collector reads only names that end in .prom.
        record::MetricsFile metrics({exporter.Textfiles() + "/plan" + std::to_string(i) + ".prom",
                                     "st", "/dev/x=y", c.plan, 10s});
        record::InfluxLines influx({"st", "/dev/x=y"}, [&](std::string_view line) {
            lines += line;
            return true;
        });
        record::Summary summary = Answered("CRC ok", true);
        summary.step = &step;
        // Each point is a millisecond later than the one before, so no two share a timestamp.
        summary.onWire.wall += std::chrono::milliseconds(i);
        metrics.Add(summary);
        influx.Add(summary);
        // The file exists only once it is written, so this has to come before the scrape after the
        // loop.
        metrics.Finish(true);
        ASSERT_EQ(metrics.Problem(), "");
    }
    const std::string scraped = exporter.Scrape().body;
    // Zero means the exporter could parse the files. It is asserted first, as one bad file would
    // make the searches below fail for a less obvious reason.
    ASSERT_NE(scraped.find("node_textfile_scrape_error 0\n"), std::string::npos) << scraped;
    const testsupport::Influxd server;
    const testsupport::HttpAnswer posted = server.Write(lines);
    // InfluxDB answers a successful write with 204 and no body; a rejected line gives another
    // status with the reason in the body.
    ASSERT_EQ(posted.status, 204) << posted.body << lines;
    const auto rows = testsupport::InfluxRows(server.Query("SELECT * FROM morvik").body);
    EXPECT_EQ(rows.size(), cases.size());
    for (const Case& c : cases) {
        char value[32];
        // The shortest form, 12.5, -3 or 0.25, is what both servers print for these values, so one
        // text serves both searches.
        std::snprintf(value, sizeof value, "%g", c.value);
        // The exporter gives labels back sorted by name, so field, plan, port, station and step
        // come in that order, not in the order the file was written.
        const std::string series =
            "morvik_field{field=" + Quoted(c.field) + ",plan=" + Quoted(c.plan) +
            ",port=\"/dev/x=y\",station=\"st\",step=" + Quoted(c.step) + "} " + value + "\n";
        EXPECT_NE(scraped.find(series), std::string::npos) << series << scraped;
        EXPECT_NE(scraped.find("morvik_requests_total{plan=" + Quoted(c.plan) +
                               ",port=\"/dev/x=y\",station=\"st\",step=" + Quoted(c.step) +
                               ",verdict=\"ok\"} 1\n"),
                  std::string::npos)
            << c.step << scraped;
        // The tab after each value ends the match, so a name or number that only begins alike does
        // not count. Exactly one row must hold the plan, the step and the field together, which
        // shows that no name was split or merged with its neighbour.
        const auto found = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find("plan=" + Quoted(c.plan) + "\t") != std::string::npos &&
                   row.find("step=" + Quoted(c.step) + "\t") != std::string::npos &&
                   row.find(c.influxField + "=" + value + "\t") != std::string::npos;
        });
        EXPECT_EQ(found, 1) << c.step << "\n" << lines << "\n" << rows.size();
    }
}

}  // namespace
