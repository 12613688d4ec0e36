#pragma once
// The run's figures in the Prometheus text format, for node_exporter's textfile collector: the
// requests counted by verdict kind (and an exception's code), the reply times as a histogram,
// the last value of each named field of a plan, when the run started, when the file was last
// written and, at the end, whether the run passed. Each series carries the station and the
// port, and a plan's request its plan and step. The file is replaced whole each time it is
// written (os::ReplaceFile: its temporary file's name does not end in .prom, so the collector
// never reads half of it), at the end of the run and every `every` while it lasts.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "record/Entry.h"

namespace record {

class MetricsFile final : public Sink {
  public:
    struct Options {
        std::string path;  // ends in .prom
        std::string station;
        std::string port;
        std::string plan;  // the run's plan; empty for a run of no plan
        std::chrono::seconds every{10};
    };
    // The reply time buckets' upper bounds, in seconds.
    static constexpr std::array<double, 13> kBuckets{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                     0.1,    0.2,   0.5,   1,     2,    5};

    // The run starts now.
    explicit MetricsFile(Options options);

    void Add(const Summary& summary) override;

    // When the file is next due while the run lasts.
    Clock::time_point NextWrite() const { return nextWrite_; }
    // Writes the file if it is due by now.
    void WriteIfDue(Clock::time_point now);
    // The run has ended, passed or not: the file is written with that.
    void Finish(bool success);
    // Why the file could not be written, the first time it could not; empty while it could.
    const std::string& Problem() const { return problem_; }

    // The file's text as it would be written now; success only at the end.
    std::string Text(std::optional<bool> success) const;

  private:
    // plan, step: empty for a request of no plan.
    using Where = std::tuple<std::string, std::string>;
    struct Counted {
        std::map<std::tuple<std::string, std::string>, std::uint64_t> requests;  // kind, code
        std::array<std::uint64_t, kBuckets.size()> buckets{};  // each bucket's own, not summed
        std::uint64_t replies = 0;
        double seconds = 0;
        std::vector<NamedValue> fields;  // in the order they first came
    };

    void Write(std::optional<bool> success);
    std::string Labels(const Where& where) const;

    Options options_;
    std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    Clock::time_point nextWrite_;
    std::map<Where, Counted> counted_;
    std::string problem_;
};

}  // namespace record
