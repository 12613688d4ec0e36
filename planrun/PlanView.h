#pragma once
// What a plan run shows on standard output: in the text view a line a request with its step,
// its verdict and reply time, the values read as mbpoll shows them ("[1]: 	256", the register's
// reference counted from 1) and the named fields scaled, a line a step, and the result; with
// --json an object a request ("request"), a summary a step ("step") and one "result".

#include <string>

#include "StepResult.h"
#include "plan/Plan.h"

namespace planrun {

class PlanView {
  public:
    PlanView(const plan::Plan& plan, bool json, bool quiet)
        : plan_(plan), json_(json), quiet_(quiet) {}

    void AppendRequest(const RequestResult& result, std::string& out) const;
    void AppendStep(std::size_t step, const StepResult& result, std::string& out) const;
    struct Totals {
        int steps = 0, passed = 0, failed = 0, interrupted = 0, notRun = 0, errors = 0;
        int requests = 0;
    };
    void AppendResult(const Totals& totals, int status, std::string& out) const;

  private:
    const plan::Plan& plan_;
    bool json_;
    bool quiet_;
};

// "passed", "failed", "interrupted", "not run", "error".
const char* EndName(StepResult::End end);

// text as a JSON string, quotes included.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace planrun
