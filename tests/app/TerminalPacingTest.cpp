#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "terminal/FramePacer.h"

namespace {

// At each time either a frame is painted, or a change is made and must wait `delay`.
struct Step {
    std::int64_t at;
    bool paint;
    std::int64_t delay;
};
struct PacingCase {
    const char* name;
    std::int64_t interval;
    std::vector<Step> steps;
};

Step Paint(std::int64_t at) {
    return {at, true, 0};
}
Step Change(std::int64_t at, std::int64_t delay) {
    return {at, false, delay};
}

class FramePacing : public testing::TestWithParam<PacingCase> {};

TEST_P(FramePacing, ChangesWaitForTheirFrame) {
    const PacingCase& c = GetParam();
    FramePacer pacer(c.interval);
    for (const Step& step : c.steps) {
        if (step.paint) {
            pacer.painted(step.at);
        } else {
            EXPECT_EQ(pacer.delay(step.at), step.delay) << "change at " << step.at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramePacing,
    testing::Values(
        PacingCase{"first_change_shows_at_once", 30, {Change(5, 0)}},
        PacingCase{"change_after_a_quiet_spell_shows_at_once",
                   30,
                   {Paint(100), Change(130, 0), Change(500, 0)}},
        PacingCase{"change_soon_after_a_frame_waits_for_the_next",
                   30,
                   {Paint(100), Change(100, 30), Change(101, 29), Change(129, 1)}},
        // A stream whose changes come every 4 ms gets a frame every interval, no more.
        PacingCase{"stream_is_shown_once_per_interval",
                   30,
                   {Paint(0), Change(4, 26), Paint(30), Change(34, 26), Change(38, 22), Paint(60),
                    Change(62, 28)}},
        // Changes slower than the interval are each shown when they come.
        PacingCase{"slow_changes_are_each_shown_at_once",
                   30,
                   {Paint(0), Change(31, 0), Paint(31), Change(62, 0), Paint(62)}},
        // A frame asked for at once (Repaint) starts the interval again.
        PacingCase{"a_frame_out_of_turn_restarts_the_interval",
                   30,
                   {Paint(0), Change(10, 20), Paint(12), Change(13, 29)}},
        PacingCase{"interval_zero_never_waits", 0, {Paint(10), Change(10, 0), Change(11, 0)}},
        PacingCase{
            "a_clock_behind_the_last_frame_waits_one_interval", 30, {Paint(100), Change(90, 30)}}),
    [](const testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

}  // namespace
