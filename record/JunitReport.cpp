/*
 * Turns request summaries into JUnit test cases, one for each, and fills in planned requests that
 * never ran.
 */
#include "record/JunitReport.h"

#include <algorithm>

namespace record {

JunitReport::JunitReport(std::string suite, std::string path)
    : suite_(std::move(suite)), file_(std::move(path)) {}

void JunitReport::Add(const Summary& summary) {
    last_ = std::max(last_, summary.request);
    // A zero steady time stands for a request without a wire time, and its case gets 0. Otherwise
    // the case's time runs to the summary's own time, not to the first byte of the reply.
    const bool onWire = summary.onWire.steady.time_since_epoch().count() != 0;
    const auto time = onWire ? std::chrono::duration_cast<std::chrono::microseconds>(
                                   summary.at.steady - summary.onWire.steady)
                             : std::chrono::microseconds(0);
    const std::string name = "request " + std::to_string(summary.request);
    if (summary.closed == Summary::Closed::interrupted) {
        file_.Add(name, suite_, time, JunitFile::Outcome::skipped, "interrupted");
    } else if (!Passed(summary)) {
        file_.Add(name, suite_, time, JunitFile::Outcome::failure, FailureText(summary));
    } else {
        file_.Add(name, suite_, time, JunitFile::Outcome::passed);
    }
}

void JunitReport::NotRun(std::uint64_t planned, const std::string& why) {
    // last_ is the highest request number reported so far: at 3 with 5 planned, this adds 4 and 5
    // and leaves last_ at 5, so a repeated call adds nothing.
    for (; last_ < planned; ++last_) {
        const std::string name = "request " + std::to_string(last_ + 1);
        if (why.empty()) {
            file_.Add(name, suite_, {}, JunitFile::Outcome::skipped, "not run");
        } else {
            file_.Add(name, suite_, {}, JunitFile::Outcome::error, why);
        }
    }
}

void JunitReport::AddError(const std::string& name, const std::string& message) {
    file_.Add(name, suite_, {}, JunitFile::Outcome::error, message);
}

std::string JunitReport::Finish() {
    return file_.Finish(suite_);
}

}  // namespace record
