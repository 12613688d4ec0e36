/*
 * Sorts durations in seconds into buckets, one histogram for each set of label values, and prints
 * them in the Prometheus text format. Add counts a duration in a single bucket; the running totals
 * the format asks for are made in AppendTo as it prints, so the stored bucket counts are not
 * cumulative.
 */
#include "record/Histogram.h"

#include <utility>

#include "PromText.h"

namespace record {
namespace {

// The bounds as written, the same in every file.
constexpr std::array<std::string_view, Histogram::kBuckets.size()> kBucketLabels{
    "0.0005", "0.001", "0.002", "0.005", "0.01", "0.02", "0.05",
    "0.1",    "0.2",   "0.5",   "1",     "2",    "5"};

}  // namespace

Histogram::Histogram(std::string_view name, std::string_view help,
                     std::vector<std::string_view> labels)
    : name_(name), help_(help), labels_(std::move(labels)) {}

void Histogram::Add(const std::vector<std::string>& values, double seconds) {
    Counted& counted = counted_[values];
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        // The bound is inclusive and the first one that fits wins: 0.003 counts under "0.005"
        // alone. A duration above the last bound enters no bucket, only count and sum.
        if (seconds <= kBuckets[i]) {
            ++counted.buckets[i];
            break;
        }
    }
    ++counted.count;
    counted.sum += seconds;
}

void Histogram::AppendTo(std::string_view station, std::string& text) const {
    prom::AppendHead(name_, help_, "histogram", text);
    const std::string bucket = std::string(name_) + "_bucket";
    const std::string sum = std::string(name_) + "_sum";
    const std::string count = std::string(name_) + "_count";
    for (const auto& [values, counted] : counted_) {
        std::uint64_t below = 0;
        // Goes one step past the last bucket, for +Inf. After 0.003, 0.003 and 7, "0.002" prints
        // 0, "0.005" up to "5" print 2, and +Inf prints 3.
        for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
            prom::AppendSeries(bucket, station, labels_, values, text);
            if (i < kBuckets.size()) {
                below += counted.buckets[i];
                prom::AppendLabel("le", kBucketLabels[i], text);
            } else {
                // Taken from count, since the buckets miss what lies above the last bound.
                below = counted.count;
                prom::AppendLabel("le", "+Inf", text);
            }
            text += "} " + std::to_string(below) + '\n';
        }
        prom::AppendSeries(sum, station, labels_, values, text);
        text += "} ";
        prom::AppendNumber(counted.sum, text);
        text += '\n';
        prom::AppendSeries(count, station, labels_, values, text);
        text += "} " + std::to_string(counted.count) + '\n';
    }
}

}  // namespace record
