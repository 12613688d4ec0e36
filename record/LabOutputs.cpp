/*
 * Sends summaries, heard frames and heard exchanges to up to two outputs: a metrics file, and
 * InfluxDB lines on standard output or in a file. With held set, lines for the file gather in
 * held_ until Flush writes them in one piece. Ended flushes and closes the InfluxDB file; Finish
 * makes the last metrics write and gives the overall result, but flushes no held lines, so Ended
 * has to come first.
 */
#include "record/LabOutputs.h"

#include <unistd.h>

#include <utility>

namespace record {

LabOutputs::LabOutputs(Options options, std::function<void(std::string_view)> toStdout,
                       std::function<void(const std::string&)> say)
    : options_(std::move(options)), say_(std::move(say)) {
    // Filled in first, since the metrics options and the InfluxDB labels below both take the
    // station.
    if (options_.station.empty()) {
        options_.station = HostName();
    }
    if (!options_.metrics.empty()) {
        metrics_.emplace(MetricsFile::Options{options_.metrics, options_.station, options_.port,
                                              options_.plan, options_.metricsEvery, options_.kind});
    }
    const InfluxLines::Labels labels{options_.station, options_.port};
    if (options_.influx == "-") {
        influx_.emplace(labels, [write = std::move(toStdout)](std::string_view line) {
            write(line);  // standard output's own failures are its host's
            return true;
        });
    } else if (!options_.influx.empty()) {
        influxFile_.emplace(options_.influx);
        influxFile_->Adopt(std::move(options_.influxFile));
        // The lambda keeps this, so the object must stay at its address; StartLab builds it in
        // place.
        influx_.emplace(labels, [this](std::string_view line) {
            if (options_.held) {
                held_.append(line);
                return true;
            }
            return WriteInflux(line);
        });
    }
}

void LabOutputs::Add(const Summary& summary) {
    Both(summary);
}

void LabOutputs::Add(const HeardFrame& frame) {
    Both(frame);
}

void LabOutputs::Add(const HeardExchange& exchange) {
    Both(exchange);
}

void LabOutputs::Flush() {
    if (!held_.empty()) {
        (void)WriteInflux(held_);
        held_.clear();
    }
}

bool LabOutputs::WriteInflux(std::string_view lines) {
    // After one failure later lines are dropped, so the problem is told once.
    if (influxFailed_) {
        return false;
    }
    const std::string problem = influxFile_->Write(lines);
    if (!problem.empty()) {
        Failed("InfluxDB file " + options_.influx, problem);
    }
    return problem.empty();
}

void LabOutputs::Ended() {
    Flush();
    // A file that already failed is not closed here, which keeps a second message from following
    // the first.
    if (influxFile_ && !influxFailed_) {
        if (const std::string problem = influxFile_->Close(); !problem.empty()) {
            Failed("InfluxDB file " + options_.influx, problem);
        }
    }
}

std::optional<Clock::time_point> LabOutputs::NextWrite() const {
    if (!metrics_ || finished_) {
        return std::nullopt;
    }
    return metrics_->NextWrite();
}

void LabOutputs::WriteIfDue(Clock::time_point now) {
    if (metrics_ && !finished_) {
        metrics_->WriteIfDue(now);
    }
}

bool LabOutputs::Finish(bool success) {
    // From here on NextWrite gives none and WriteIfDue does nothing, so no timed write can replace
    // the final file with the run's result.
    finished_ = true;
    if (metrics_) {
        metrics_->Finish(success);
        if (!metrics_->Problem().empty()) {
            say_("The metrics file " + options_.metrics +
                 " cannot be written: " + metrics_->Problem());
            return false;
        }
    }
    return !influxFailed_;
}

std::string LabOutputs::HostName() {
    // One byte is kept back from gethostname, so a cut name still ends in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

void LabOutputs::Failed(const std::string& what, const std::string& problem) {
    influxFailed_ = true;
    say_("The " + what + " cannot be written: " + problem);
}

void StartLab(std::optional<LabOutputs>& lab, LabOutputs::Options options, MetricsFile::Kind kind,
              std::string& lines, std::function<void(std::string_view)> say) {
    if (options.metrics.empty() && options.influx.empty()) {
        return;
    }
    options.kind = kind;
    options.held = true;  // such a host flushes every round of its loop
    // The first lambda holds lines by reference, so that string must outlive lab.
    lab.emplace(
        std::move(options), [&lines](std::string_view line) { lines.append(line); },
        [say = std::move(say)](const std::string& message) { say("morvik: " + message); });
}

}  // namespace record
