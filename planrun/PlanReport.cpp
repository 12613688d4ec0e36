#include "PlanReport.h"

#include <cstdio>

namespace planrun {
namespace {

std::string Ms(std::chrono::microseconds time) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.3f ms", double(time.count()) / 1000.0);
    return text;
}

}  // namespace

PlanReport::PlanReport(std::string path, std::string suite, std::string classname)
    : suite_(std::move(suite)), classname_(std::move(classname)), file_(std::move(path)) {}

void PlanReport::Add(const std::string& step, const StepResult& result) {
    using Outcome = record::JunitFile::Outcome;
    std::string out;
    if (const auto figures = FiguresOf(result.replyTimes)) {
        out = std::to_string(result.requests) + " requests, reply time min " + Ms(figures->min) +
              ", median " + Ms(figures->median) + ", p95 " + Ms(figures->p95) + ", max " +
              Ms(figures->max);
    }
    switch (result.end) {
        case StepResult::End::passed:
            file_.Add(step, classname_, result.time, Outcome::passed, {}, out);
            break;
        case StepResult::End::failed:
            file_.Add(step, classname_, result.time, Outcome::failure,
                      result.message + " (" + std::to_string(result.failed) + " of " +
                          std::to_string(result.requests) + " failed)",
                      out);
            break;
        case StepResult::End::interrupted:
            file_.Add(step, classname_, result.time, Outcome::skipped, "interrupted", out);
            break;
        case StepResult::End::notRun:
            file_.Add(step, classname_, result.time, Outcome::skipped, "not run", out);
            break;
        case StepResult::End::error:
            file_.Add(step, classname_, result.time, Outcome::error, result.message, out);
            break;
    }
}

void PlanReport::AddError(const std::string& name, const std::string& message) {
    file_.Add(name, classname_, {}, record::JunitFile::Outcome::error, message);
}

}  // namespace planrun
