#pragma once
// The lab's outputs of one run as a host's options name them: a Prometheus textfile
// (MetricsFile) and InfluxDB lines (InfluxLines) into a file or onto standard output. One
// sink for a host to add to its recording, or to feed what it makes itself: a plan's summaries
// (with their StepPart), a slave's (with their ServedPart), a listener's frames and exchanges. The
// host drives the metrics' timed writes and their last one.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "posix/UniqueFd.h"
#include "record/CaptureFile.h"
#include "record/Entry.h"
#include "record/InfluxLines.h"
#include "record/MetricsFile.h"

namespace record {

class LabOutputs final : public Sink {
  public:
    struct Options {
        std::string metrics;  // a *.prom file, or none
        std::chrono::seconds metricsEvery{10};
        std::string influx;         // a file, "-" for standard output, or none
        os::UniqueFd influxFile{};  // influx's file, opened by the host (os::OpenRecords)
        std::string station;        // empty: the host's name
        std::string port;
        std::string plan;                                      // the run's plan, or none
        MetricsFile::Kind kind = MetricsFile::Kind::requests;  // the run's series
        // The InfluxDB file's lines kept until Flush, for a host that flushes every round of
        // its loop (one write a round, not a line); else each is written as it comes.
        bool held = false;
    };
    // toStdout takes the lines of "-"; say takes each failure's sentence for standard error.
    LabOutputs(Options options, std::function<void(std::string_view)> toStdout,
               std::function<void(const std::string&)> say);

    using Sink::Add;  // the entries, ignored
    void Add(const Summary& summary) override;
    void Add(const HeardFrame& frame);
    void Add(const HeardExchange& exchange);
    // The lines held for the InfluxDB file are written.
    void Flush() override;
    // The InfluxDB file is synced and closed.
    void Ended() override;

    // When the metrics file is next due while the run lasts; none without one, or after Finish.
    std::optional<Clock::time_point> NextWrite() const;
    // Writes the metrics file when it is due by now.
    void WriteIfDue(Clock::time_point now);
    // Once the run's end is known: the metrics file is written with it. False when any write of
    // either output failed (each said once).
    bool Finish(bool success);
    // Whether the InfluxDB file stopped taking lines.
    bool InfluxFailed() const { return influxFailed_; }

    // What a station is called when its host names none.
    static std::string HostName();

  private:
    template <typename Event>
    void Both(const Event& event) {
        if (metrics_) {
            metrics_->Add(event);
        }
        if (influx_) {
            influx_->Add(event);
        }
    }
    // Lines into the InfluxDB file; false when it takes them no more.
    bool WriteInflux(std::string_view lines);
    void Failed(const std::string& what, const std::string& problem);

    Options options_;
    std::function<void(const std::string&)> say_;
    std::optional<MetricsFile> metrics_;
    std::optional<CaptureFile> influxFile_;
    std::optional<InfluxLines> influx_;
    std::string held_;
    bool influxFailed_ = false;
    bool finished_ = false;
};

// The outputs options name for a run of kind, into lab, unless they name neither file: the lines
// of "-" appended to lines, those of a file held until each Flush, each failure said through say
// with "morvik: " before it.
void StartLab(std::optional<LabOutputs>& lab, LabOutputs::Options options, MetricsFile::Kind kind,
              std::string& lines, std::function<void(std::string_view)> say);

}  // namespace record
