#pragma once
// One histogram of the Prometheus text format in seconds, with its series by the values of its
// labels (besides the station): the fixed buckets every Morvik histogram has, cumulative, with
// _sum and _count. As with Counters, callers give label values from fixed sets.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace record {

class Histogram {
  public:
    // The buckets' upper bounds, in seconds.
    static constexpr std::array<double, 13> kBuckets{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                     0.1,    0.2,   0.5,   1,     2,    5};

    Histogram(std::string_view name, std::string_view help, std::vector<std::string_view> labels);

    void Add(const std::vector<std::string>& values, double seconds);
    // The series at 0, so a rate() has one to start from.
    void Start(const std::vector<std::string>& values) { (void)counted_[values]; }
    void AppendTo(std::string_view station, std::string& text) const;

  private:
    struct Counted {
        std::array<std::uint64_t, kBuckets.size()> buckets{};  // each bucket's own, not summed
        std::uint64_t count = 0;
        double sum = 0;
    };

    std::string_view name_;
    std::string_view help_;
    std::vector<std::string_view> labels_;
    std::map<std::vector<std::string>, Counted> counted_;
};

}  // namespace record
