/*
 * Gathers a step's requests into its counts, its first failing verdict and its reply times, and
 * later draws the time figures from those.
 */
#include "StepResult.h"

#include <algorithm>
#include <cmath>

#include "record/Record.h"

namespace planrun {

void StepResult::Count(const RequestResult& result) {
    ++requests;
    if (result.replyTime) {
        replyTimes.push_back(*result.replyTime);
    }
    const std::string& verdict = result.checked.verdict;
    // An interrupted request is no failure of the step. The old value of failed is tested, so
    // later failures leave the first message standing.
    if (!result.checked.pass && result.closed != RequestResult::Closed::interrupted) {
        if (failed++ == 0) {
            message = verdict;
        }
    }
    if (verdict.empty()) {
        return;
    }
    record::CountVerdict(verdicts, verdict);
}

std::optional<TimeFigures> FiguresOf(std::vector<std::chrono::microseconds> times) {
    if (times.empty()) {
        return std::nullopt;
    }
    std::sort(times.begin(), times.end());
    // Nearest rank, so each figure is a time that was measured: of 10 times the median is the 5th
    // and p95 the 10th, as 9.5 rounds up.
    auto rank = [&](double share) {
        const auto index = static_cast<std::size_t>(std::ceil(share * double(times.size())));
        return times[std::max<std::size_t>(index, 1) - 1];
    };
    return TimeFigures{times.front(), rank(0.5), rank(0.95), times.back()};
}

}  // namespace planrun
