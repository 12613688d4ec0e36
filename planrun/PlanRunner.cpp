#include "PlanRunner.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <span>
#include <stdexcept>

#include "posix/ErrorText.h"
#include "posix/NetworkPath.h"
#include "posix/TimeLeft.h"
#include "wire/LineTime.h"
#include "wire/OpenError.h"
#include "wire/Opening.h"

namespace planrun {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int kAllPassed = 0;
constexpr int kFailed = 1;
constexpr int kNotOpened = 3;
constexpr int kSignalBase = 128;

port::TapTime TapTimeOf(const wire::Stamp& stamp) {
    return {stamp.steady, stamp.wall};
}

microseconds Since(Clock::time_point from, Clock::time_point to) {
    return std::max(microseconds(0), std::chrono::duration_cast<microseconds>(to - from));
}

}  // namespace

// The open reply window of one request.
struct PlanRunner::Window {
    Window(std::span<const std::uint8_t> request, const modbus::ReplyRules& rules)
        : judge(request, rules) {}

    std::uint32_t tag = 0;
    std::uint64_t request = 0;
    Clock::duration timeout{};
    Clock::time_point sentAt;
    bool written = false;
    Clock::time_point due;                          // the request's last byte on the wire
    std::chrono::system_clock::time_point dueWall;  // the same on the wall clock
    Clock::time_point deadline;
    std::optional<Clock::time_point> quietUntil;
    std::optional<wire::Stamp> completeAt;
    std::optional<microseconds> first;
    std::vector<std::uint8_t> received;
    modbus::ReplyJudge judge;
};

PlanRunner::PlanRunner(const plan::Plan& plan, const StepBytes& bytes,
                       const wire::Settings& settings, Outputs outputs, Host& host)
    : plan_(plan),
      bytes_(bytes),
      settings_(settings),
      outputs_(std::move(outputs)),
      host_(host),
      view_(plan, outputs_.json, outputs_.quiet || outputs_.lab.influx == "-"),
      report_(outputs_.junit, plan.name, outputs_.fileName) {
    if (!outputs_.capture.empty()) {
        capture_ = std::make_unique<record::Capture>(
            record::Capture::Options{outputs_.capture, std::move(outputs_.captureFile)},
            [this](const std::string& message) {
                captureFailed_ = true;  // the run goes on, but cannot pass with it cut short
                host_.Say("morvik: " + message);
            });
    }
    if (!outputs_.lab.metrics.empty() || !outputs_.lab.influx.empty()) {
        record::LabOutputs::Options lab = std::move(outputs_.lab);
        outputs_.lab.influx = lab.influx;  // kept to say where the view goes
        lab_.emplace(
            std::move(lab), [this](std::string_view line) { labLines_.append(line); },
            [this](const std::string& message) { host_.Say("morvik: " + message); });
    }
}

PlanRunner::~PlanRunner() = default;

bool PlanRunner::Open() {
    try {
        wire_ = wire::OpenBeside(settings_, host_.SignalDescriptor(),
                                 [this] { return (signal_ = host_.TakeSignal()) != 0; });
        if (!wire_) {
            host_.Ending(signal_);
            return false;  // given up with the opening: nothing is sent
        }
    } catch (const std::exception& error) {
        lost_ = error.what();
        return false;
    }
    wire_->HostReads();  // the replies are read here: no other thread wakes for them
    const line::Settings& inForce = wire_->InForce();
    period_.opening = {settings_.portName, wire_->DeviceName(), settings_.path,   inForce.baud,
                       inForce.parity,     inForce.dataBits,    inForce.stopBits, inForce.control};
    period_.openedAt = port::TapTime::Now();
    if (capture_) {
        capture_->PortOpened(period_);
    }
    if (settings_.line.control.breakMs > 0 && !os::IsNetworkPath(settings_.path)) {
        wire_->BreakBeforeNextSend(std::chrono::milliseconds(settings_.line.control.breakMs));
    }
    return true;
}

Ended PlanRunner::Run() {
    const bool opened = Open();
    const std::string openProblem = opened ? "" : lost_;
    if (!opened && signal_ == 0) {
        host_.Say("morvik: " + openProblem);
    }
    bool stopped = false;
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
        StepResult result;
        if (!opened) {
            result.end = signal_ != 0 ? StepResult::End::notRun : StepResult::End::error;
            result.message = signal_ != 0 ? "" : openProblem;
        } else if (signal_ != 0 || stopped) {
            result.end = StepResult::End::notRun;
        } else if (!lost_.empty()) {
            result.end = StepResult::End::error;
            result.message = "not run: " + lost_;
        } else {
            RunStep(i, result);
            stopped = plan_.stopOnFailure && result.end == StepResult::End::failed;
        }
        CloseStep(i, result);
    }
    host_.Ending(signal_);
    EndProgress();
    if (wire_) {
        if (signal_ != 0) {
            wire_->FlushOutput();  // closing must not wait for the line
        }
        wire_->Close();
    }
    if (capture_) {
        capture_->Finish();
        capture_->Wait();
        capture_.reset();
    }
    if (captureFailed_) {
        report_.AddError("capture", "The capture into " + outputs_.capture + " failed");
    }
    int status = kAllPassed;
    if (!opened) {
        status = kNotOpened;
    } else if (totals_.passed != totals_.steps || captureFailed_) {
        status = kFailed;
    }
    if (lab_) {
        lab_->Ended();
        // The metrics tell how the run ended; a report cannot tell of a failure after it.
        if (!lab_->Finish(status == kAllPassed && signal_ == 0)) {
            report_.AddError("lab", "The lab's files could not be written");
            status = status == kAllPassed ? kFailed : status;
        }
    }
    if (const std::string problem = report_.Finish(); !problem.empty()) {
        host_.Say("morvik: The report " + outputs_.junit + " cannot be written: " + problem);
        status = status == kAllPassed ? kFailed : status;
    }
    if (signal_ != 0) {
        status = kSignalBase + signal_;
    }
    view_.AppendResult(totals_, status, lines_);
    Emit();
    return {status, signal_};
}

void PlanRunner::RunStep(std::size_t index, StepResult& result) {
    const plan::Step& step = plan_.steps[index];
    const auto started = Clock::now();
    bool done =
        step.pauseMs == 0 || Wait(started + std::chrono::milliseconds(step.pauseMs), nullptr);
    int repetition = 1;
    for (; done && repetition <= step.repeat; ++repetition) {
        done = Exchange(index, repetition, result);
        const bool last = index + 1 == plan_.steps.size() && repetition == step.repeat;
        const int delay = step.pacing.delayMs.value_or(plan_.pacing.delayMs.value_or(0));
        if (done && !last && delay > 0) {
            done = Wait(Clock::now() + std::chrono::milliseconds(delay), nullptr);
        }
    }
    result.time = Since(started, Clock::now());
    if (result.failed > 0) {
        result.end = StepResult::End::failed;
    } else if (signal_ != 0) {
        result.end = StepResult::End::interrupted;
    } else if (!lost_.empty() && result.requests < step.repeat) {
        result.end = StepResult::End::error;
        result.message = lost_;
    } else {
        result.end = StepResult::End::passed;
    }
}

bool PlanRunner::Exchange(std::size_t index, int repetition, StepResult& result) {
    const plan::Step& step = plan_.steps[index];
    const std::vector<std::uint8_t>& bytes = bytes_[index];
    rules_ = {};
    rules_.echo =
        step.pacing.echo.value_or(plan_.pacing.echo.value_or(modbus::EchoRule::automatic));
    rules_.expect = step.checks.expect;
    rules_.expectException = step.checks.expectException;
    rules_.expectVerdict = step.checks.expectVerdict;
    rules_.line = line_;
    const auto timeout = std::chrono::milliseconds(
        step.pacing.replyTimeoutMs.value_or(plan_.pacing.replyTimeoutMs.value_or(1000)));
    if (timeout != replyWindow_) {
        replyWindow_ = timeout;
        wire_->SetReplyWindow(timeout);
    }

    if (lab_) {
        lab_->WriteIfDue(Clock::now());
    }
    Window window(bytes, rules_);
    window.tag = ++tag_;
    window.request = ++requests_;
    window.timeout = timeout;
    window.sentAt = Clock::now();
    window.due = window.sentAt;  // until the wire says when it is due
    window.dueWall = std::chrono::system_clock::now();
    window.deadline = window.sentAt + wire::TimeOnLine(wire_->InForce(), bytes.size()) + timeout;
    // The written crossing is taken here, not through a round of the loop.
    const wire::Wire::Sent sent = wire_->SendAndTake(
        bytes, window.tag, true,
        [this, &window](const wire::Crossing& crossing) { Crossed(crossing, &window); });
    if (sent == wire::Wire::Sent::gone) {
        lost_ = wire_->DeviceName() + " is gone";
    } else if (sent != wire::Wire::Sent::sent) {
        lost_ = "the request could not be sent to " + wire_->DeviceName();
    }
    RequestResult request;
    request.step = index;
    request.repetition = repetition;
    request.request = window.request;
    request.sent = bytes;
    request.closed = RequestResult::Closed::end;
    wire::Stamp closedAt = wire::Stamp::Now();
    if (lost_.empty()) {
        const bool waited = Wait(Clock::time_point::max(), &window);
        closedAt = wire::Stamp::Now();
        if (window.completeAt) {
            closedAt = *window.completeAt;
            request.closed = RequestResult::Closed::complete;
        } else if (waited && window.quietUntil && *window.quietUntil < window.deadline) {
            closedAt.steady = *window.quietUntil;
            request.closed = RequestResult::Closed::complete;
        } else if (waited) {
            closedAt.steady = window.deadline;
            request.closed = RequestResult::Closed::timeout;
        } else if (signal_ != 0) {
            request.closed = RequestResult::Closed::interrupted;
        }
    }
    request.received = window.received;
    request.replyTime = window.first;
    request.windowTime = window.written ? Since(window.due, closedAt.steady) : microseconds(0);
    if (request.closed != RequestResult::Closed::interrupted) {
        request.judgement = window.judge.Verdict();
        request.checked = CheckStep(step.checks, request.judgement, request.replyTime);
        if (const auto shown = window.judge.ShowsEcho()) {
            line_ = *shown;  // the steps after share what this window showed of the line
        }
        if (!echoOrReplyTold_ && request.judgement.verdict.starts_with(modbus::kEchoOrReply)) {
            echoOrReplyTold_ = true;
            host_.Say(
                "morvik: a lone copy of the request came back, its echo or its reply: give "
                "the plan echo = \"yes\" or \"no\" (or --echo)");
        }
        result.Count(request);
        (request.checked.pass ? passed_ : failed_) += 1;
    }
    Summarise(window, request, closedAt);
    view_.AppendRequest(request, lines_);
    Emit();
    Progress(index);
    return !MustEnd();
}

void PlanRunner::Progress(std::size_t index) {
    const auto now = Clock::now();
    if (!outputs_.progress || now - started_ < std::chrono::seconds(2) ||
        (progressShown_ && now - shownAt_ < std::chrono::milliseconds(100))) {
        return;
    }
    shownAt_ = now;
    progressShown_ = true;
    char line[160];
    (void)std::snprintf(line, sizeof line, "step %zu of %zu, %d requests, %d passed, %d failed",
                        index + 1, plan_.steps.size(), passed_ + failed_, passed_, failed_);
    host_.Progress(line);
}

void PlanRunner::EndProgress() {
    if (progressShown_) {
        progressShown_ = false;
        host_.Progress("");
    }
}

bool PlanRunner::Wait(Clock::time_point until, Window* window) {
    for (bool looked = false;; looked = true) {
        Emit();
        if (window != nullptr && window->completeAt) {
            return true;
        }
        Clock::time_point wake = until;
        if (window != nullptr) {
            wake = window->quietUntil ? std::min(window->deadline, *window->quietUntil)
                                      : window->deadline;
        }
        if (looked && Clock::now() >= wake) {
            return true;  // every crossing before it was taken in the look just made
        }
        Clock::time_point poll = wake;
        // Not in a reply window: this thread reads the reply, and the metrics file's fsync
        // would hold that read and its stamp up. Written before the next send instead.
        if (lab_ && window == nullptr) {
            lab_->WriteIfDue(Clock::now());
            if (const auto write = lab_->NextWrite(); write && *write < poll) {
                poll = *write;  // the metrics are written in the next look
            }
        }
        pollfd ready[3] = {{host_.SignalDescriptor(), POLLIN, 0}};
        const std::span<pollfd, 2> line(ready + 1, 2);
        poll = std::min(poll, wire_->Watch(line));
        const timespec timeout = os::TimeLeft(poll);  // 0 once it is past: one look still
        if (::ppoll(ready, 3, &timeout, nullptr) < 0 && errno != EINTR) {
            throw std::runtime_error("Cannot wait for the port: " + os::ErrorText(errno));
        }
        if ((ready[0].revents & POLLIN) != 0 && (signal_ = host_.TakeSignal()) != 0) {
            host_.Ending(signal_);
            return false;
        }
        wire_->Take(line,
                    [this, window](const wire::Crossing& crossing) { Crossed(crossing, window); });
        if (!lost_.empty()) {
            return false;
        }
    }
}

void PlanRunner::Crossed(const wire::Crossing& crossing, Window* window) {
    const bool open = window != nullptr && !window->completeAt;
    switch (crossing.kind) {
        case wire::Crossing::Kind::written:
            if (window != nullptr && crossing.tag == window->tag) {
                window->written = true;
                window->due = crossing.due;
                window->dueWall = crossing.stamp.wall +
                                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      crossing.due - crossing.stamp.steady);
                window->deadline = crossing.due + window->timeout;
            }
            Entry(crossing, window != nullptr && crossing.tag == window->tag ? window->request : 0);
            return;
        case wire::Crossing::Kind::read:
            Entry(crossing, open ? window->request : 0);
            if (!open) {
                return;
            }
            if (!window->first) {
                window->first =
                    Since(window->written ? window->due : window->sentAt, crossing.stamp.steady);
            }
            window->judge.Add(crossing.bytes);
            for (const std::uint8_t byte : crossing.bytes) {
                if (window->received.size() < modbus::ReplyJudge::KeptBytes) {
                    window->received.push_back(byte);
                }
            }
            switch (window->judge.State()) {
                case modbus::ReplyJudge::Completion::complete:
                    window->completeAt = crossing.stamp;
                    break;
                case modbus::ReplyJudge::Completion::afterQuiet:
                    window->quietUntil = crossing.stamp.steady + Quiet();
                    break;
                case modbus::ReplyJudge::Completion::open:
                    window->quietUntil.reset();
                    break;
            }
            return;
        case wire::Crossing::Kind::lost:
            lost_ = std::string(crossing.text);
            host_.Say("Morvik: " + lost_);
            return;
        case wire::Crossing::Kind::back:
        case wire::Crossing::Kind::problem:
            host_.Say("Morvik: " + std::string(crossing.text));
            return;
    }
}

void PlanRunner::Summarise(const Window& window, const RequestResult& request,
                           const wire::Stamp& closedAt) {
    if (!capture_ && !lab_) {
        return;
    }
    const plan::Step& step = plan_.steps[request.step];
    record::StepPart part{plan_.name, step.name, {}, request.checked.kind};
    for (const auto& [name, value] : request.checked.fields) {
        part.fields.push_back({name, value});
    }
    record::Summary summary;
    summary.request = request.request;
    summary.at = TapTimeOf(closedAt);
    summary.sinceOpen = closedAt.steady - period_.openedAt.steady;
    summary.port = &period_;
    summary.received = window.judge.Received();
    summary.echo = window.received.size() >= request.sent.size() &&
                   std::equal(request.sent.begin(), request.sent.end(), window.received.begin());
    summary.replyTime = request.replyTime;
    summary.judgement = request.judgement;
    summary.judgement.verdict = request.checked.verdict;
    summary.judgement.pass = request.checked.pass;
    summary.closed =
        request.closed == RequestResult::Closed::complete  ? record::Summary::Closed::complete
        : request.closed == RequestResult::Closed::timeout ? record::Summary::Closed::timeout
        : request.closed == RequestResult::Closed::interrupted
            ? record::Summary::Closed::interrupted
            : record::Summary::Closed::end;
    summary.onWire = {window.due, window.dueWall};
    if (window.judge.Modbus()) {
        summary.unit = request.sent[0];
        summary.function = request.sent[1];
    }
    summary.step = &part;
    if (capture_) {
        capture_->Add(summary);
    }
    if (lab_) {
        lab_->Add(summary);
    }
}

void PlanRunner::Entry(const wire::Crossing& crossing, std::uint64_t request) {
    if (!capture_) {
        return;
    }
    record::Entry entry;
    entry.direction = crossing.kind == wire::Crossing::Kind::written ? record::Entry::Direction::tx
                                                                     : record::Entry::Direction::rx;
    entry.request = request;
    entry.at = TapTimeOf(crossing.stamp);
    entry.sinceOpen = crossing.stamp.steady - period_.openedAt.steady;
    entry.port = &period_;
    entry.bytes = crossing.bytes;
    capture_->Add(entry);
}

void PlanRunner::CloseStep(std::size_t index, StepResult& result) {
    ++totals_.steps;
    totals_.requests += result.requests;
    switch (result.end) {
        case StepResult::End::passed:
            ++totals_.passed;
            break;
        case StepResult::End::failed:
            ++totals_.failed;
            break;
        case StepResult::End::interrupted:
            ++totals_.interrupted;
            break;
        case StepResult::End::notRun:
            ++totals_.notRun;
            break;
        case StepResult::End::error:
            ++totals_.errors;
            break;
    }
    view_.AppendStep(index, result, lines_);
    report_.Add(plan_.steps[index].name, result);
    Emit();
}

void PlanRunner::Emit() {
    if (!lines_.empty() && LabOnStdout()) {
        // Standard output is the lab's: the view's result goes to standard error.
        std::string_view text = lines_;
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
        }
        host_.Say(text);
        lines_.clear();
    }
    if (!lines_.empty()) {
        host_.Write(lines_);
        lines_.clear();
    }
    if (!labLines_.empty()) {
        host_.Write(labLines_);
        labLines_.clear();
    }
    host_.Flush();
}

// 3.5 characters at the line's rate, at least 2 ms.
Clock::duration PlanRunner::Quiet() const {
    const auto seven = wire::TimeOnLine(wire_->InForce(), 7);
    return std::max<Clock::duration>(seven / 2, std::chrono::milliseconds(2));
}

Ended Run(const plan::Plan& plan, const StepBytes& bytes, const wire::Settings& settings,
          Outputs outputs, Host& host) {
    PlanRunner runner(plan, bytes, settings, std::move(outputs), host);
    return runner.Run();
}

}  // namespace planrun
