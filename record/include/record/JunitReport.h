#pragma once
// A JUnit XML report of a run, for CI: one testsuite (named by the host: the port and the
// request), one testcase "request N" per request, its time from the request's last byte on the
// wire to its window's close, a failure whose message is the verdict for each request that did
// not pass, and a skipped one ("interrupted") for a request whose window a signal cut short.
// Every request the run planned is in it: one never sent is skipped ("not run"), or an error
// naming why (a lost line, a failed opening); a record that failed adds an error of its own. So
// a report never reads as passed when the run did not. Written as the testcases close through
// JunitFile: bounded memory, and the file replaced whole at the end.

#include <cstdint>
#include <string>

#include "record/Entry.h"
#include "record/JunitFile.h"

namespace record {

class JunitReport final : public Sink {
  public:
    // path: where the report goes at Finish.
    JunitReport(std::string suite, std::string path);

    void PortOpened(const PortPeriod& /*period*/) override {}
    void Add(const Entry& /*entry*/) override {}
    void Add(const Summary& summary) override;

    // The requests after the last one added, up to planned, were never sent: skipped "not
    // run", or errors with why when it is not empty.
    void NotRun(std::uint64_t planned, const std::string& why);
    // An error testcase of its own: a record that failed, and why.
    void AddError(const std::string& name, const std::string& message);
    // Puts the report in place; why it could not, or nothing.
    std::string Finish();

  private:
    std::string suite_;
    JunitFile file_;
    std::uint64_t last_ = 0;  // the last request added
};

}  // namespace record
