#pragma once
// The record of a run without a window: every block that crosses the port, each request's
// reply window and verdict, taken on the run's own thread. One recording stamps each crossing
// once and hands the same entries to every consumer: this one, which prints the record's JSON
// Lines (--json) or each request's summary line and keeps the figures of the final summary, and
// a capture file (--capture) that writes on a thread of its own, the JUnit report and the
// lab's series (--metrics, --influx).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Output.h"
#include "posix/UniqueFd.h"
#include "record/Record.h"

namespace port {
class TApdComPort;
}

namespace console {

class RunRecord final : public record::Sink {
  public:
    struct Options {
        std::chrono::milliseconds replyTimeout{1000};
        bool json = false;                // every entry as JSON Lines on standard output
        bool summaries = false;           // each request's summary line on standard output
        std::string capture;              // a capture file, or none
        os::UniqueFd captureFile{};       // capture, opened by the host (os::OpenRecordFile)
        modbus::ReplyRules rules{};       // the echo and the expected reply
        std::string junit;                // a JUnit report, or none
        record::LabOutputs::Options lab;  // --metrics, --influx
    };

    // wake is signalled (from any thread) when crossings wait to be taken; startLine runs before
    // lines are written, so that they do not join a line of text left open.
    RunRecord(Options options, Output& output, std::function<void()> wake,
              std::function<void()> startLine);
    ~RunRecord() override;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Taps the port.
    void Attach(port::TApdComPort& port);
    // The next block written to the port is a request whose responses trigger counts.
    void Request(std::uint16_t trigger);

    // Takes what crossed the port since the last call and closes the windows that are due.
    void Take();
    // When the open reply window closes; none when none is open.
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
    // The run was cut short: the open window closes with what it has, counted as interrupted.
    void Interrupt();
    // The record ends: what is left is taken, an open window closes with what it has, and the
    // capture writes the rest and closes its file.
    void Finish();
    // The JUnit report's testsuite is named (the port and the request): from now on the run
    // is reported, and Finish() writes the report.
    void NameReport(std::string suite);
    // Before Finish: the run planned this many requests (0: no end), and those never sent are
    // reported skipped, or errors with why when it is not empty.
    void ReportUnsent(std::uint64_t planned, std::string why);
    // The run reports nothing after all (a refusal).
    void DropReport();
    // Why the report could not be written at Finish(), or nothing.
    const std::string& ReportProblem() const { return reportProblem_; }
    // When the metrics file is next due while the run lasts (Take writes it); none without one.
    std::optional<std::chrono::steady_clock::time_point> NextWrite() const;
    // After Finish, once the run's end is known: the metrics file is written with it. False
    // when it, or any write of it before, failed (said on standard error).
    bool WriteMetrics(bool success);

    // The figures of the summary.
    struct Figures {
        std::int32_t closed = 0;   // windows closed
        std::int32_t replies = 0;  // windows that got at least one byte
        std::int32_t crcOk = 0;
        std::int32_t crcBad = 0;
        std::int32_t noReply = 0;  // windows that got nothing and failed, verdict or not
        std::int32_t interrupted = 0;
        std::int32_t failed = 0;  // requests not answered as they must be
        std::vector<std::chrono::microseconds> replyTimes;
        // Each verdict text with its count, in the order each first came.
        std::vector<std::pair<std::string, int>> verdicts;

        void Count(const std::string& verdict);
    };
    const Figures& Totals() const { return figures_; }
    // Whether the capture stopped before the end: the run's record is incomplete.
    bool CaptureFailed() const { return captureFailed_.load(); }
    // Whether the InfluxDB file stopped taking lines (said on standard error).
    bool InfluxFailed() const { return lab_ && lab_->InfluxFailed(); }

    // record::Sink
    void PortOpened(const record::PortPeriod& period) override;
    void Add(const record::Entry& entry) override;
    void Add(const record::Summary& summary) override;

  private:
    void Emit();
    void AppendValues(const modbus::Judgement& judgement);

    Options options_;
    Output& output_;
    std::function<void()> startLine_;
    std::unique_ptr<record::Capture> capture_;  // outlives the recording that feeds it
    std::atomic<bool> captureFailed_ = false;
    std::optional<record::JunitReport> report_;  // outlives the recording that feeds it
    std::string reportProblem_;
    std::uint64_t planned_ = 0;
    std::string unsentWhy_;
    bool reportDropped_ = false;             // its file is left as it was
    std::optional<record::LabOutputs> lab_;  // outlives the recording that feeds it
    record::Recording recording_;
    bool finished_ = false;
    bool echoOrReplyTold_ = false;  // once a run
    long firstRead_ = 0;            // the first address the last read request asked for
    std::string lines_;
    Figures figures_;
};

}  // namespace console
