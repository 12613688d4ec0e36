#pragma once
// The loop of one plan run (see PlanRun.h): the opening beside the signals, then each step's
// requests, each window closed on the wire's stamps: when the judge finds the reply whole, after
// 3.5 characters of quiet for a frame of no fixed length, or at the reply timeout counted from
// when the request's last byte is due on the wire.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "PlanReport.h"
#include "PlanView.h"
#include "StepResult.h"
#include "planrun/PlanRun.h"
#include "record/Record.h"
#include "wire/Wire.h"

namespace planrun {

class PlanRunner {
  public:
    using Clock = std::chrono::steady_clock;

    PlanRunner(const plan::Plan& plan, const StepBytes& bytes, const wire::Settings& settings,
               Outputs outputs, Host& host);
    ~PlanRunner();
    PlanRunner(const PlanRunner&) = delete;
    PlanRunner& operator=(const PlanRunner&) = delete;

    Ended Run();

  private:
    struct Window;

    bool Open();
    void RunStep(std::size_t index, StepResult& result);
    // One request of a step; false when the run must end.
    bool Exchange(std::size_t index, int repetition, StepResult& result);
    // Waits until until (or, with a window, until it closes) on the wire and the signals, and
    // takes what the wire has; false when the run must end (a signal, the line lost).
    bool Wait(Clock::time_point until, Window* window);
    void Crossed(const wire::Crossing& crossing, Window* window);
    void Entry(const wire::Crossing& crossing, std::uint64_t request);
    void CloseStep(std::size_t index, StepResult& result);
    // The capture's and the lab's summary of a request that closed at closedAt.
    void Summarise(const Window& window, const RequestResult& request, const wire::Stamp& closedAt);
    bool LabOnStdout() const { return lab_ && outputs_.lab.influx == "-"; }
    void Emit();
    // The progress line for step index, when it is due; at the end, taken away.
    void Progress(std::size_t index);
    void EndProgress();
    bool MustEnd() const { return signal_ != 0 || !lost_.empty(); }
    Clock::duration Quiet() const;

    const plan::Plan& plan_;
    const StepBytes& bytes_;
    const wire::Settings& settings_;
    Outputs outputs_;
    Host& host_;
    PlanView view_;
    PlanReport report_;
    std::unique_ptr<record::Capture> capture_;
    std::optional<record::LabOutputs> lab_;
    std::string labLines_;  // --influx -: for standard output
    std::atomic<bool> captureFailed_{false};
    record::PortPeriod period_;
    std::unique_ptr<wire::Wire> wire_;
    modbus::ReplyRules rules_;                           // the open window's; its judge reads them
    modbus::LineEcho line_ = modbus::LineEcho::unknown;  // what the windows so far showed
    bool echoOrReplyTold_ = false;
    std::uint64_t requests_ = 0;
    std::uint32_t tag_ = 0;
    std::chrono::milliseconds replyWindow_{-1};  // as the wire was last told
    int signal_ = 0;
    std::string lost_;  // the wire's words when the line was lost
    std::string lines_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point shownAt_{};
    bool progressShown_ = false;
    int passed_ = 0;  // requests
    int failed_ = 0;
    PlanView::Totals totals_;
};

}  // namespace planrun
