/*
 * Keeps one number per combination of label values and writes them as a Prometheus counter or
 * gauge: Add accumulates, Set replaces, and AppendTo prints the head, then one line per
 * combination.
 */
#include "record/Series.h"

#include <utility>

#include "PromText.h"

namespace record {

Series::Series(Type type, std::string_view name, std::string_view help,
               std::vector<std::string_view> labels)
    : type_(type), name_(name), help_(help), labels_(std::move(labels)) {}

void Series::Add(const std::vector<std::string>& values, double by) {
    // A combination not seen before starts at 0.
    values_[values] += by;
}

void Series::Set(const std::vector<std::string>& values, double value) {
    values_[values] = value;
}

void Series::AppendTo(std::string_view station, std::string& text) const {
    prom::AppendHead(name_, help_, type_ == Type::counter ? "counter" : "gauge", text);
    for (const auto& [values, value] : values_) {
        prom::AppendSeries(name_, station, labels_, values, text);
        // Closes the label set that AppendSeries leaves open.
        text += "} ";
        prom::AppendNumber(value, text);
        text += '\n';
    }
}

}  // namespace record
