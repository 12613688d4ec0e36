#pragma once
// The JUnit XML report of a plan run: one testsuite named by the plan, one testcase a step
// (classname the plan's file), its time the step's whole time, a failure with the first failing
// verdict and how many of its repetitions failed, the reply-time figures in system-out; a step
// under way at a signal "skipped" (interrupted), one never reached "skipped" (not run) or an
// error naming why. Every planned step is in it, so a report never reads as passed when the run
// did not. The testcases go to a file beside the report as they close, and the report is put
// together from it at the end and renamed over the old one: its memory is bounded whatever the
// plan.

#include <cstdio>
#include <string>

#include "StepResult.h"

namespace planrun {

class PlanReport {
  public:
    // path: the report; nothing is written while it is empty.
    PlanReport(std::string path, std::string suite, std::string classname);
    ~PlanReport();
    PlanReport(const PlanReport&) = delete;
    PlanReport& operator=(const PlanReport&) = delete;

    void Add(const std::string& step, const StepResult& result);
    // An error testcase of its own: the record that failed, and why.
    void AddError(const std::string& name, const std::string& message);
    // Puts the report in place; why it could not, or "".
    std::string Finish();

  private:
    void Write(const std::string& testcase);

    std::string path_;
    std::string suite_;
    std::string classname_;
    std::string bodyPath_;
    std::FILE* body_ = nullptr;
    std::string problem_;
    int tests_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
    std::chrono::microseconds time_{};
};

}  // namespace planrun
