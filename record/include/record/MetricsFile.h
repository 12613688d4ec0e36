#pragma once
// A run's figures in the Prometheus text format, for node_exporter's textfile collector. Which
// series a file holds is the run's kind:
// - requests (--send, --plan): the requests counted by verdict kind (and an exception's code),
//   the reply times as a histogram and the last value of each named field of a plan;
// - served (--serve): the requests a slave heard by unit, function and outcome (an exception
//   with its code, a fault with its kind, an ignored frame with its reason), and its turnaround
//   as a histogram by unit;
// - heard (--monitor): the frames heard by unit, function, role and CRC, the exchanges by unit,
//   function and verdict kind, the noise bytes, and the reply times as a histogram by unit;
// and in each when the run started, when the file was last written and, at the end, whether the
// run passed. Each series carries the station and the port, and a plan's request its plan and
// step. The number of series is bounded by the fixed sets of units, functions and kinds,
// however long the run. The file is replaced whole each time it is written (os::ReplaceFile:
// its temporary file's name does not end in .prom, so the collector never reads half of it),
// at the end of the run and every `every` while it lasts.

#include <chrono>
#include <optional>
#include <string>

#include "record/Entry.h"
#include "record/Heard.h"
#include "record/Histogram.h"
#include "record/Series.h"

namespace record {

class MetricsFile final : public Sink {
  public:
    enum class Kind { requests, served, heard };
    struct Options {
        std::string path;  // ends in .prom
        std::string station;
        std::string port;
        std::string plan;  // the run's plan; empty for a run of no plan
        std::chrono::seconds every{10};
        Kind kind = Kind::requests;
    };
    static constexpr const auto& kBuckets = Histogram::kBuckets;

    // The run starts now.
    explicit MetricsFile(Options options);

    using Sink::Add;  // the entries, ignored
    // A request's summary: one sent (--send, --plan), or one a slave heard (with its ServedPart).
    void Add(const Summary& summary) override;
    void Add(const HeardFrame& frame);
    void Add(const HeardExchange& exchange);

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
    void AddServed(const Summary& summary);
    void Write(std::optional<bool> success);
    // A series' port: the line it came on, or the run's.
    std::string PortOr(std::string_view port) const;

    Options options_;
    std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    Clock::time_point nextWrite_;
    // requests: port, plan, step, verdict, code; replies: port, plan, step, unit.
    Series requests_;
    Histogram replies_;
    Series fields_;  // port, plan, step, field
    // served: port, unit, function, outcome, code, fault, reason; turnaround: port, unit.
    Series served_;
    Histogram turnaround_;
    // frames: port, unit, function, role, crc; exchanges: port, unit, function, verdict, code.
    Series frames_;
    Series exchanges_;
    Series noise_;   // port
    Series errors_;  // port
    std::string problem_;
};

}  // namespace record
