#include "RunRecord.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "port/ApdComPort.h"
#include "port/PortTap.h"

namespace console {
namespace {

// The port has room for one tap: this one hands every call to the run's own intake and to the
// capture's.
class BothIntakes final : public port::PortTap {
  public:
    BothIntakes(std::shared_ptr<record::Intake> first, std::shared_ptr<record::Intake> second)
        : first_(std::move(first)), second_(std::move(second)) {}
    void Opened(const port::TapOpening& opening) override {
        first_->Opened(opening);
        second_->Opened(opening);
    }
    void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                 std::chrono::microseconds onWire) override {
        first_->Crossed(kind, bytes, onWire);
        second_->Crossed(kind, bytes, onWire);
    }
    void Matched(std::uint16_t trigger) override {
        first_->Matched(trigger);
        second_->Matched(trigger);
    }

  private:
    std::shared_ptr<record::Intake> first_;
    std::shared_ptr<record::Intake> second_;
};

}  // namespace

RunRecord::RunRecord(Options options, Output& output, std::function<void()> wake,
                     std::function<void()> startLine)
    : options_(std::move(options)), output_(output), startLine_(std::move(startLine)) {
    recorder_.SetReplyTimeout(options_.replyTimeout);
    recorder_.AddSink(*this);
    intake_->SetNotify(std::move(wake));
    if (!options_.capture.empty()) {
        capture_ = std::make_unique<record::Capture>(
            record::Capture::Options{options_.capture, options_.replyTimeout,
                                     std::move(options_.captureFile)},
            [this](const std::string& message) {
                // The run carries on without it, but cannot pass with its record cut short.
                captureFailed_ = true;
                (void)std::fprintf(stderr, "morvik: %s\n", message.c_str());
            });
    }
}

RunRecord::~RunRecord() {
    Finish();
}

void RunRecord::Attach(port::TApdComPort& port) {
    port.SetReplyWindow(options_.replyTimeout);
    if (capture_) {
        port.SetTap(std::make_shared<BothIntakes>(intake_, capture_->TheIntake()));
    } else {
        port.SetTap(intake_);
    }
}

void RunRecord::Request(std::uint16_t trigger) {
    intake_->Request(trigger);
    if (capture_) {
        capture_->TheIntake()->Request(trigger);
    }
}

void RunRecord::Take() {
    intake_->Take(batch_);
    recorder_.Take(batch_);
    Emit();
}

std::optional<std::chrono::steady_clock::time_point> RunRecord::NextDeadline() const {
    return recorder_.NextDeadline();
}

void RunRecord::Interrupt() {
    Take();
    recorder_.Interrupt();
    Emit();
}

void RunRecord::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    Take();
    recorder_.End();  // a run that ended early: the window it left open
    Emit();
    intake_->Close();
    capture_.reset();  // waits for its last write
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
}

void RunRecord::Add(const record::Summary& summary) {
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
    if (options_.json) {
        record::AppendSummary(record::Format::json, summary, lines_);
    } else if (options_.summaries) {
        record::AppendSummary(record::Format::text, summary, lines_);
    }
}

void RunRecord::Figures::Count(const std::string& verdict) {
    const auto found = std::find_if(verdicts.begin(), verdicts.end(),
                                    [&](const auto& counted) { return counted.first == verdict; });
    if (found == verdicts.end()) {
        verdicts.emplace_back(verdict, 1);
    } else {
        ++found->second;
    }
}

void RunRecord::Emit() {
    if (!lines_.empty()) {
        startLine_();
        output_.Write(lines_);
        lines_.clear();
    }
}

}  // namespace console
