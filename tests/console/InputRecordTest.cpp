// A record that is one of the run's own inputs (its plan, a slave's map, the capture a plan is
// made of), however it is spelt or linked, or standard output appended to one: refused before
// the port opens, the input left as it was and nothing sent. Each as a program run against a
// silent pseudo-terminal that keeps what it was sent.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FolderFixture.h"
#include "posix/UniqueFd.h"
#include "support/Pty.h"
#include "support/TextFile.h"

namespace {

using consoletest::Finished;
using consoletest::Program;

constexpr const char* kPlan = R"(unit = 1

[[step]]
name = "read"
read-holding = { address = 0, count = 1 }
)";

constexpr const char* kMap = R"([[unit]]
address = 1
holding = [{ address = 0, count = 2 }]
)";

constexpr const char* kRefusal = " are one file: a record never goes into a file the run reads\n";

class InputRecords : public consoletest::FolderFixture {
  protected:
    InputRecords() : FolderFixture("morvik-inputs") {}

    std::string In(const std::string& name) const { return folder.Path() + "/" + name; }

    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(In(name)) << text;
        return In(name);
    }

    testsupport::Pty silent;
};

TEST_F(InputRecords, ARecordOnAnInputIsRefusedAndTheInputKept) {
    const std::string plan = Write("plan.toml", kPlan);
    const std::string map = Write("map.toml", kMap);
    // A capture of a request that went unanswered, as --plan-from takes it.
    const std::string capture = In("run.jsonl");
    ASSERT_EQ(Run({"--send", "01 03 00 00 00 01", "--crc", "--port", silent.path(), "--capture",
                   capture, "--reply-timeout", "0"})
                  .status,
              1);
    ASSERT_FALSE(silent.ReadAvailable().empty());
    ASSERT_EQ(::symlink("plan.toml", In("plan.prom").c_str()), 0);
    ASSERT_EQ(::link(map.c_str(), In("hard.toml").c_str()), 0);
    ASSERT_EQ(::symlink("map.toml", In("map.prom").c_str()), 0);
    const std::vector<std::string> planRun = {"--plan", plan, "--port", silent.path()};
    const std::vector<std::string> serveRun = {"--serve", map, "--port", silent.path()};

    struct Case {
        std::vector<std::string> run;
        std::vector<std::string> more;
        std::string input;  // the file that must stay as it was
        std::string said;
        bool outputOnInput = false;  // standard output appended to the input
    };
    const std::vector<Case> cases = {
        {planRun, {"--capture", plan}, plan, "The capture file " + plan + " and the plan " + plan},
        {planRun,
         {"--junit", folder.Path() + "/./plan.toml"},
         plan,
         "The report " + folder.Path() + "/./plan.toml and the plan " + plan},
        {planRun,
         {"--metrics", In("plan.prom")},
         plan,
         "The metrics file " + In("plan.prom") + " and the plan " + plan},
        {planRun, {"--influx", plan}, plan, "The InfluxDB file " + plan + " and the plan " + plan},
        {planRun, {"--json"}, plan, "Standard output and the plan " + plan, true},
        {serveRun, {"--capture", map}, map, "The capture file " + map + " and the map " + map},
        {serveRun,
         {"--metrics", In("map.prom")},
         map,
         "The metrics file " + In("map.prom") + " and the map " + map},
        {serveRun,
         {"--influx", In("hard.toml")},
         map,
         "The InfluxDB file " + In("hard.toml") + " and the map " + map},
        {serveRun, {"--quiet"}, map, "Standard output and the map " + map, true},
        {{"--plan-from", capture}, {}, capture, "Standard output and the capture " + capture, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.run;
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        const std::string before = testsupport::Slurp(c.input);
        const os::UniqueFd output(
            c.outputOnInput ? ::open(c.input.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1);
        const Finished run = Run(arguments, output.Get());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "morvik: " + c.said + kRefusal);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testsupport::Slurp(c.input), before);
    }
    EXPECT_EQ(silent.ReadAvailable(), "");
}

}  // namespace
