#pragma once
// What a run without a window makes of the exchange's outcomes: the record hears of each
// request before its bytes cross the port, the previous request's summary comes before a new
// one is shown, each failure is one line on standard error, and the exit status they decide.

#include <optional>
#include <string_view>

#include "RunRecord.h"
#include "exchange/Outcomes.h"

namespace console {

class RunOutcomes final : public exchange::Outcomes {
  public:
    explicit RunOutcomes(RunRecord& record) : record_(record) {}

    // The exit status the outcomes decided; none while they leave it to the record.
    std::optional<int> Status() const { return status_; }

    void Refused(exchange::Refusal reason) override;
    void RunStarted() override {}
    void RequestSending(const exchange::Request& request) override;
    void RequestSent(std::int32_t requests) override;
    void ResponseCounted(std::int32_t /*responses*/) override {}
    void RawBufferOverrun() override;
    void RunEnded() override {}
    void Failed(exchange::Failure what, std::string_view text) override;

    // One line of standard error: "morvik: " and text, a box's line breaks made spaces.
    static void Say(std::string_view text);
    // The progress line on standard error (a terminal) shown anew; empty: taken away. A line
    // said while it shows takes its place.
    static void Progress(std::string_view line);

  private:
    void Decide(int status);

    RunRecord& record_;
    std::optional<int> status_;
};

}  // namespace console
