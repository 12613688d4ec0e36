#pragma once
// A JUnit XML report of a run, for CI: one testsuite (named by the host: the port and the
// request), one testcase "request N" per request with its reply time in seconds (0 when
// nothing came back), a failure whose message is the verdict for each request that did not
// pass, and a skipped one for a request whose window a signal cut short. The file is replaced
// whole (a temporary file beside it, renamed over it), so a reader never sees half a report.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record/Entry.h"

namespace record {

class JunitReport final : public Sink {
  public:
    explicit JunitReport(std::string suite) : suite_(std::move(suite)) {}

    void PortOpened(const PortPeriod& /*period*/) override {}
    void Add(const Entry& /*entry*/) override {}
    void Add(const Summary& summary) override;

    std::string Xml() const;
    // Replaces the file at path with Xml(); returns why it could not, or nothing.
    std::string WriteTo(const std::string& path) const;

  private:
    struct Case {
        std::uint64_t request = 0;
        std::chrono::microseconds time{};
        std::string failure;  // empty: passed
        bool skipped = false;
    };

    std::string suite_;
    std::vector<Case> cases_;
};

}  // namespace record
