/*
 * Turns what crosses the port into figures, printed lines and the files of the run. The recording
 * calls back into the Add methods with entries and summaries; these gather text in lines_, which
 * Emit writes out once the recording has returned. Take is made to be called over and over while
 * the run lasts, Finish at its end, and WriteMetrics after that, when the outcome is known.
 */
#include "RunRecord.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "modbus/Frame.h"
#include "port/ApdComPort.h"

namespace console {

RunRecord::RunRecord(Options options, Output& output, std::function<void()> wake,
                     std::function<void()> startLine)
    : options_(std::move(options)),
      output_(output),
      startLine_(std::move(startLine)),
      recording_(options_.replyTimeout) {
    recording_.SetRules(options_.rules);
    recording_.AddConsumer(*this);
    recording_.SetNotify(std::move(wake));
    if (!options_.capture.empty()) {
        // The open descriptor is moved into the capture but its path is copied, since Finish still
        // names the path in the report.
        capture_ = std::make_unique<record::Capture>(
            record::Capture::Options{options_.capture, std::move(options_.captureFile)},
            [this](const std::string& message) {
                // The run carries on without it, but cannot pass with its record cut short.
                captureFailed_ = true;
                (void)std::fprintf(stderr, "morvik: %s\n", message.c_str());
            });
        recording_.AddConsumer(*capture_);
    }
    if (!options_.lab.metrics.empty() || !options_.lab.influx.empty()) {
        recording_.AddConsumer(lab_.emplace(
            std::move(options_.lab), [this](std::string_view line) { lines_.append(line); },
            [](const std::string& message) {
                (void)std::fprintf(stderr, "morvik: %s\n", message.c_str());
            }));
    }
}

// A run left early still gets its record closed here; after an explicit Finish this does nothing.
// It may still print, so the output and whatever startLine refers to must outlive this object.
RunRecord::~RunRecord() {
    Finish();
}

void RunRecord::Attach(port::TApdComPort& port) {
    recording_.Attach(port);
}

void RunRecord::Request(std::uint16_t trigger) {
    recording_.Request(trigger);
}

void RunRecord::Take() {
    // A false result ends the capture alone: the figures, the printed lines and the other
    // consumers carry on.
    if (!recording_.Take() && capture_) {
        capture_->Stop("the record did not keep up");
    }
    // Finish sets finished_ before its own Take, so this periodic write is skipped there and the
    // last one is left to WriteMetrics.
    if (lab_ && !finished_) {
        lab_->WriteIfDue(std::chrono::steady_clock::now());
    }
    Emit();
}

std::optional<std::chrono::steady_clock::time_point> RunRecord::NextWrite() const {
    // None once finished, or a loop waiting on this time would wake for a write that Take no
    // longer makes.
    return lab_ && !finished_ ? lab_->NextWrite() : std::nullopt;
}

bool RunRecord::WriteMetrics(bool success) {
    return !lab_ || lab_->Finish(success);
}

std::optional<std::chrono::steady_clock::time_point> RunRecord::NextDeadline() const {
    return recording_.NextDeadline();
}

void RunRecord::Interrupt() {
    // What crossed before the cut is taken first, so that it still counts in the window about to
    // close.
    Take();
    recording_.Interrupt();
    Emit();
}

void RunRecord::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    Take();
    recording_.End();  // a run that ended early: the window it left open; the capture finishes
    Emit();
    capture_.reset();  // waits for its last write
    // The capture is gone by now, so a failure of its very last write has already set
    // captureFailed_ and reaches the report.
    if (report_ && !reportDropped_) {
        report_->NotRun(planned_, unsentWhy_);
        if (captureFailed_) {
            report_->AddError("capture", "The capture into " + options_.capture + " failed");
        }
        if (InfluxFailed()) {
            report_->AddError("influx",
                              "The InfluxDB lines into " + options_.lab.influx + " failed");
        }
        reportProblem_ = report_->Finish();
    }
}

// Stored only: Finish hands both to the report, so a call after it changes nothing.
void RunRecord::ReportUnsent(std::uint64_t planned, std::string why) {
    planned_ = planned;
    unsentWhy_ = std::move(why);
}

void RunRecord::DropReport() {
    reportDropped_ = true;
}

void RunRecord::NameReport(std::string suite) {
    // The first name stands and a later call is ignored. Without a --junit path report_ stays
    // empty and Finish writes no report.
    if (!options_.junit.empty() && !report_) {
        recording_.AddConsumer(report_.emplace(std::move(suite), options_.junit));
    }
}

void RunRecord::PortOpened(const record::PortPeriod& period) {
    if (options_.json) {
        record::AppendPortOpened(record::Format::json, period, lines_);
    }
}

void RunRecord::Add(const record::Entry& entry) {
    if (options_.json) {
        record::AppendEntry(record::Format::json, entry, lines_);
    }
    const std::span<const std::uint8_t> bytes = entry.bytes;
    // Remembers where the latest read request starts, for AppendValues. The address comes high
    // byte first: 00 6B gives (0 << 8) | 107 = 107.
    if (entry.direction == record::Entry::Direction::tx && entry.request != 0 &&
        modbus::ReadQuantity(bytes) && modbus::IsModbusFrame(bytes)) {
        firstRead_ = (bytes[2] << 8) | bytes[3];
    }
}

void RunRecord::Add(const record::Summary& summary) {
    // The figures overlap. A window that closes empty at its deadline and does not pass adds one
    // to closed, failed and noReply; an interrupted one adds to closed and interrupted, and to
    // replies if bytes had come.
    ++figures_.closed;
    figures_.replies += summary.received > 0 ? 1 : 0;
    if (summary.replyTime) {
        figures_.replyTimes.push_back(*summary.replyTime);
    }
    const std::string& verdict = summary.judgement.verdict;
    if (summary.closed == record::Summary::Closed::interrupted) {
        ++figures_.interrupted;  // neither answered nor failed: its time was not up
    } else if (!record::Passed(summary)) {
        ++figures_.failed;
    }
    figures_.crcOk += verdict == "CRC ok" ? 1 : 0;
    figures_.crcBad += verdict == "CRC bad" ? 1 : 0;
    if (summary.received == 0 && !record::Passed(summary) &&
        summary.closed != record::Summary::Closed::interrupted) {
        ++figures_.noReply;
    }
    if (!verdict.empty()) {
        figures_.Count(verdict);
    }
    if (!echoOrReplyTold_ && verdict.starts_with(modbus::kEchoOrReply)) {
        echoOrReplyTold_ = true;
        startLine_();
        (void)std::fprintf(stderr,
                           "morvik: a lone copy of the request came back, its echo or its reply: "
                           "give --echo yes or --echo no\n");
    }
    // JSON wins when both are asked for, and the separate value lines go with the text form alone.
    if (options_.json) {
        record::AppendSummary(record::Format::json, summary, lines_);
    } else if (options_.summaries) {
        record::AppendSummary(record::Format::text, summary, lines_);
        AppendValues(summary.judgement);
    }
}

// The values read, one a line as mbpoll shows them: the reference (the address counted from 1)
// and the value.
void RunRecord::AppendValues(const modbus::Judgement& judgement) {
    if (!judgement.values) {
        return;
    }
    for (std::size_t i = 0; i < judgement.values->size(); ++i) {
        lines_ += '[';
        // With firstRead_ at 107 and the values 5 and 9, the lines are numbered [108] and [109].
        lines_ += std::to_string(firstRead_ + 1 + static_cast<long>(i));
        lines_ += "]: \t";
        lines_ += std::to_string((*judgement.values)[i]);
        lines_ += '\n';
    }
}

void RunRecord::Figures::Count(const std::string& verdict) {
    record::CountVerdict(verdicts, verdict);
}

void RunRecord::Emit() {
    // With nothing to write startLine_ is not run, so an idle Take leaves an open line of text
    // unbroken.
    if (!lines_.empty()) {
        startLine_();
        output_.Write(lines_);
        lines_.clear();
    }
}

}  // namespace console
