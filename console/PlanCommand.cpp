#include "PlanCommand.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "ConsoleHost.h"
#include "ExitStatus.h"
#include "FileLine.h"
#include "LineOptions.h"
#include "Output.h"
#include "RequestText.h"
#include "SignalWatch.h"
#include "plan/ReadPlan.h"
#include "planrun/PlanFromCapture.h"
#include "planrun/PlanRun.h"
#include "posix/RecordFile.h"
#include "record/Record.h"

namespace console {
namespace {

void Say(const std::string& line) {
    (void)std::fprintf(stderr, "%s\n", line.c_str());
}

// The bytes each step sends; false (said) when a text step's cannot be had.
bool StepBytesOf(const plan::Plan& plan, planrun::StepBytes& bytes) {
    for (const plan::Step& step : plan.steps) {
        std::vector<std::uint8_t>& out = bytes.emplace_back();
        if (const auto* raw = std::get_if<plan::RawRequest>(&step.request)) {
            out = raw->bytes;
        } else if (const auto* modbus = std::get_if<plan::ModbusRequest>(&step.request)) {
            out = modbus->frame;
        } else {
            std::string problem;
            const auto text = RequestText(std::get<plan::TextRequest>(step.request).text, problem);
            if (!text) {
                Say("morvik: step '" + step.name + "' (line " + std::to_string(step.line) +
                    "): " + problem);
                return false;
            }
            out.assign(text->begin(), text->end());
            out.push_back('\r');
            out.push_back('\n');
        }
    }
    return true;
}

// False (said) when a step's field would overwrite one of the InfluxDB line's own fields.
bool FieldsFitInflux(const plan::Plan& plan) {
    for (const plan::Step& step : plan.steps) {
        for (const plan::Field& field : step.checks.fields) {
            if (record::InfluxLines::IsOwnField(field.name)) {
                Say("morvik: step '" + step.name + "' (line " + std::to_string(step.line) +
                    "): the field '" + field.name +
                    "' would take the place of the InfluxDB line's own field of that name; "
                    "give it another name");
                return false;
            }
        }
    }
    return true;
}

// The file's name, without its folders.
std::string FileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunPlan(const Options& given, int& signal) {
    signal = 0;
    if (const int refused = RefuseOutputOnInput(given); refused != 0) {
        return refused;
    }
    plan::PlanReading reading = plan::ReadPlanFile(given.plan);
    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        Say("morvik: " + fault->Text());
        return exitstatus::kRefused;
    }
    plan::Plan plan = std::get<plan::Plan>(std::move(reading));
    Options options = WithFileLine(given, plan.line);
    if (std::string conflict = LineOptionsConflict(options); !conflict.empty()) {
        Say("morvik: " + conflict);
        return exitstatus::kRefused;
    }
    // The command line's pacing over the plan's defaults; a step's own stay its own.
    if (WasGiven(options, "--echo")) {
        plan.pacing.echo = options.echo;
    }
    if (WasGiven(options, "--reply-timeout")) {
        plan.pacing.replyTimeoutMs = options.replyTimeout;
    }
    if (!options.influx.empty() && !FieldsFitInflux(plan)) {
        return exitstatus::kRefused;
    }
    planrun::StepBytes bytes;
    if (!StepBytesOf(plan, bytes)) {
        return exitstatus::kRefused;
    }

    wire::Settings settings;
    if (const int refused = ChooseLine(options, settings); refused != 0) {
        return refused;
    }

    os::OpenedRecords opened = OpenRunRecords(options);
    if (!opened.problem.empty()) {
        Say("morvik: " + opened.problem);
        return exitstatus::kRefused;
    }
    planrun::Outputs outputs;
    outputs.json = options.json;
    outputs.quiet = options.quiet;
    outputs.capture = options.capture;
    outputs.captureFile = std::move(opened.fds[0]);
    outputs.junit = options.junit;
    outputs.fileName = FileName(options.plan);
    // On a terminal of its own: the text view on the same terminal shows the run's life already.
    outputs.progress = ::isatty(STDERR_FILENO) == 1 &&
                       (options.quiet || options.json || ::isatty(STDOUT_FILENO) != 1);
    outputs.lab = {options.metrics, std::chrono::seconds(options.metricsEvery),
                   options.influx,  std::move(opened.fds[3]),
                   options.station, options.comNumber > 0 ? settings.portName : options.path,
                   plan.name};

    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const SignalWatch signals;  // before any thread is started
    Output output(1, signals.Descriptor());
    ConsoleHost host(output, signals);
    const planrun::Ended ended = planrun::Run(plan, bytes, settings, std::move(outputs), host);
    output.Flush();
    signal = ended.signal;
    if (ended.signal == 0 && output.ReaderGone()) {
        return exitstatus::kOutputClosed;
    }
    if (ended.signal == 0 && output.Closed()) {
        Say("morvik: standard output: " + output.Failure());
        return exitstatus::kUnanswered;
    }
    return ended.status;
}

int WritePlanFrom(const Options& options) {
    if (const int refused = RefuseOutputOnInput(options); refused != 0) {
        return refused;
    }
    std::string plan;
    const std::string problem = planrun::PlanFromCapture(options.planFrom, plan);
    if (!problem.empty()) {
        Say("morvik: " + problem);
        return exitstatus::kRefused;
    }
    if (std::fwrite(plan.data(), 1, plan.size(), stdout) != plan.size() ||
        std::fflush(stdout) != 0) {
        Say("morvik: standard output cannot be written");
        return exitstatus::kUnanswered;
    }
    return 0;
}

}  // namespace console
