#pragma once
// What came of each request of a plan and of each step, as the outputs write it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StepVerdict.h"
#include "modbus/ReplyJudge.h"

namespace planrun {

struct RequestResult {
    enum class Closed { complete, timeout, end, interrupted };

    std::size_t step = 0;       // index in the plan
    int repetition = 1;         // from 1
    std::uint64_t request = 0;  // in the run, from 1
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;  // what the window got, echo included (its first part)
    std::optional<std::chrono::microseconds> replyTime;  // of the first byte, from the due stamp
    std::chrono::microseconds windowTime{};  // from the request's last byte on the wire to close
    modbus::Judgement judgement;             // the judge's
    Checked checked;                         // after the step's checks: the request's verdict
    Closed closed = Closed::timeout;
};

struct StepResult {
    enum class End { passed, failed, interrupted, notRun, error };

    End end = End::notRun;
    std::string message;  // failed: the first failing verdict; error: why
    int requests = 0;
    int failed = 0;
    std::vector<std::chrono::microseconds> replyTimes;
    std::vector<std::pair<std::string, int>> verdicts;  // each with its count, first come first
    std::chrono::microseconds time{};                   // the step's whole time

    void Count(const RequestResult& result);
};

// min, median, p95 and max (nearest rank) of times, which it sorts; none when empty.
struct TimeFigures {
    std::chrono::microseconds min, median, p95, max;
};
std::optional<TimeFigures> FiguresOf(std::vector<std::chrono::microseconds> times);

}  // namespace planrun
