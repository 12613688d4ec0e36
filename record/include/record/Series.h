#pragma once
// One counter or gauge of the Prometheus text format with its series: a series for each value
// of the labels it has (besides the station, which every series of a file shares). The number
// of series is what the callers' label values allow, so they give values from fixed sets.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace record {

class Series {
  public:
    enum class Type { counter, gauge };
    // name and help are never changed: node_exporter refuses a metric whose help differs
    // between files. labels: in the order written; a series leaves out a label whose value is
    // empty.
    Series(Type type, std::string_view name, std::string_view help,
           std::vector<std::string_view> labels);

    // values: one for each label. A counter counts up (by 0 makes the series at 0), a gauge
    // takes the last value set.
    void Add(const std::vector<std::string>& values, double by = 1);
    void Set(const std::vector<std::string>& values, double value);
    bool Has(const std::vector<std::string>& values) const { return values_.contains(values); }
    // HELP, TYPE and each series, in the order of their values.
    void AppendTo(std::string_view station, std::string& text) const;

  private:
    Type type_;
    std::string_view name_;
    std::string_view help_;
    std::vector<std::string_view> labels_;
    std::map<std::vector<std::string>, double> values_;
};

}  // namespace record
