#pragma once
// A step's own checks, after the judge: the values read, the named fields decoded from the
// registers with their bounds, and the reply time. The first failing check is the verdict.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modbus/ReplyJudge.h"
#include "plan/Plan.h"

namespace planrun {

struct Checked {
    std::string verdict;
    bool pass = false;
    // Each field of the step that the reply's registers hold, scaled, in the plan's order.
    std::vector<std::pair<std::string, double>> fields;
    // The kind of the step's own check that failed, for series that count by kind:
    // wrong_values, field_missing, field_out_of_range or slow_reply; empty when the judge's
    // verdict stands.
    std::string kind;
};

// judgement: the judge's; replyTime: of the reply's first byte, none when nothing came.
Checked CheckStep(const plan::Checks& checks, const modbus::Judgement& judgement,
                  std::optional<std::chrono::microseconds> replyTime);

// A number as the verdicts write it: 12.5, 13.1, 7, 1e+20.
std::string NumberText(double value);

}  // namespace planrun
