// Which path COMn opens: the first rule that gives one wins.

#include <gtest/gtest.h>

#include "devices/PortPath.h"

using devices::ChoosePortPath;
using devices::PathRule;

// The arguments are given in order of rank: command line, environment, kept path, standard path.
// An empty string means that rule has nothing to offer, so COM2 with an empty command line takes
// "/dev/ttyACM0" although a kept and a standard path exist too.
TEST(PortPath, FirstRuleThatGivesAPathWins) {
    struct Row {
        int number;
        const char* commandLine;
        const char* environment;
        const char* kept;
        const char* standard;  // empty: /dev/ttyS(n-1) is a console or held by another number
        const char* path;
        PathRule rule;
        const char* ruleName;
    };
    // The fifth row leaves all four sources empty and expects an empty path with PathRule::none.
    // The last row shows that a relative path comes back unchanged.
    const Row rows[] = {
        {1, "/dev/ttyUSB5", "/dev/ttyACM0", "/dev/serial/by-id/a", "/dev/ttyS0", "/dev/ttyUSB5",
         PathRule::commandLine, "--com1"},
        {2, "", "/dev/ttyACM0", "/dev/serial/by-id/a", "/dev/ttyS1", "/dev/ttyACM0",
         PathRule::environment, "MORVIK_COM2"},
        {3, "", "", "/dev/serial/by-id/a", "/dev/ttyS2", "/dev/serial/by-id/a", PathRule::kept,
         "kept number"},
        {4, "", "", "", "/dev/ttyS3", "/dev/ttyS3", PathRule::standard, "default"},
        {1, "", "", "", "", "", PathRule::none, "-"},
        {1, "/dev/ttyS0", "", "", "", "/dev/ttyS0", PathRule::commandLine, "--com1"},
        {4, "relative/pty", "", "", "", "relative/pty", PathRule::commandLine, "--com4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const devices::PortPath chosen =
            ChoosePortPath(row.commandLine, row.environment, row.kept, row.standard);
        EXPECT_EQ(chosen.path, row.path);
        EXPECT_EQ(chosen.rule, row.rule);
        // RuleName needs the port number because two of its texts carry it: number 4 under the
        // command line rule gives "--com4".
        EXPECT_EQ(devices::RuleName(chosen.rule, row.number), row.ruleName);
    }
}
