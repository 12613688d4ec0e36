#pragma once
// The JUnit XML report of a plan run: one testsuite named by the plan, one testcase a step
// (classname the plan's file), its time the step's whole time, a failure with the first failing
// verdict and how many of its repetitions failed, the reply-time figures in system-out; a step
// under way at a signal "skipped" (interrupted), one never reached "skipped" (not run) or an
// error naming why. Every planned step is in it, so a report never reads as passed when the run
// did not. Written through record/'s JunitFile: each testcase as its step closes, the report
// put in place at the end.

#include <string>

#include "StepResult.h"
#include "record/Record.h"

namespace planrun {

class PlanReport {
  public:
    // path: the report; nothing is written while it is empty.
    PlanReport(std::string path, std::string suite, std::string classname);

    void Add(const std::string& step, const StepResult& result);
    // An error testcase of its own: the record that failed, and why.
    void AddError(const std::string& name, const std::string& message);
    // Puts the report in place; why it could not, or "".
    std::string Finish() { return file_.Finish(suite_); }

  private:
    std::string suite_;
    std::string classname_;
    record::JunitFile file_;
};

}  // namespace planrun
