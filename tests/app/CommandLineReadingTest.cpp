// Reading the command line: what each option sets, Qt's own options passed over, and the one
// line that names what is wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

// Puts a program name ahead of the words, because ReadCommandLine takes the whole argument list as
// main would receive it, with the options starting at the second entry. The table rows can then
// hold the options alone.
QStringList Arguments(const std::vector<const char*>& words) {
    QStringList arguments{QStringLiteral("morvik")};
    for (const char* word : words) {
        arguments << QString::fromUtf8(word);
    }
    return arguments;
}

// One row: the words typed and every field the parsed line must then have. comPaths is indexed
// from zero, so COM2 stands at index 1 and an empty string means the option was not given.
// capturePath has a default so that rows which don't capture can leave it out.
struct Accepted {
    std::vector<const char*> words;
    bool help, version, listPorts;
    std::array<std::string, 4> comPaths;
    std::string capturePath = {};
};

class Accepts : public testing::TestWithParam<Accepted> {};

TEST_P(Accepts, WhatTheOptionsSay) {
    QString problem;
    const auto line = commandline::ReadCommandLine(Arguments(GetParam().words), problem);
    // An ASSERT, not an EXPECT, because the lines below dereference the optional. When the words
    // are refused, the failure prints the reason.
    ASSERT_TRUE(line.has_value()) << problem.toStdString();
    EXPECT_EQ(line->help, GetParam().help);
    EXPECT_EQ(line->version, GetParam().version);
    EXPECT_EQ(line->listPorts, GetParam().listPorts);
    EXPECT_EQ(line->comPaths, GetParam().comPaths);
    EXPECT_EQ(line->capturePath, GetParam().capturePath);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Accepts,
    testing::Values(
        Accepted{{}, false, false, false, {}},
        Accepted{{"--com2", "/dev/ttyUSB0", "--com4=/dev/ttyACM1"},
                 false,
                 false,
                 false,
                 {"", "/dev/ttyUSB0", "", "/dev/ttyACM1"}},
        // Given twice, the last one stands, as a shell alias can be overridden.
        Accepted{{"--com1", "/dev/a", "--com1", "/dev/b"}, false, false, false, {"/dev/b"}},
        // Qt's options with their values, single dash as Qt writes them, are left for Qt.
        Accepted{{"-platform", "offscreen", "--version"}, false, true, false, {}},
        Accepted{{"-style", "fusion", "-reverse", "--list-ports", "-v"}, false, true, true, {}},
        Accepted{{"--display", ":7", "-h"}, true, false, false, {}},
        Accepted{{"--capture", "bench.jsonl"}, false, false, false, {}, "bench.jsonl"},
        Accepted{{"--capture=a.log", "--capture", "b.log"}, false, false, false, {}, "b.log"}));

// One row of words that must be refused, with the exact text expected in problem. The whole string
// is compared, so a change of wording in the parser has to be made here as well.
struct Refused {
    std::vector<const char*> words;
    const char* problem;
};

class Refuses : public testing::TestWithParam<Refused> {};

TEST_P(Refuses, WithOneLineSayingWhy) {
    QString problem;
    // The two ways of reporting go together: an empty optional says that the line was refused, and
    // the QString passed by reference says why.
    EXPECT_FALSE(commandline::ReadCommandLine(Arguments(GetParam().words), problem).has_value());
    EXPECT_EQ(problem.toStdString(), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refuses,
    testing::Values(Refused{{"--frobnicate"}, "Unknown option 'frobnicate'."},
                    Refused{{"--com1"}, "Missing value after '--com1'."},
                    Refused{{"--com3", "/dev/ttyS0", "--com3="},
                            "--com3 needs the path of a device."},
                    Refused{{"stray"}, "Unexpected argument 'stray'."},
                    Refused{{"--com5", "/dev/ttyUSB0"}, "Unknown option 'com5'."},
                    Refused{{"-platform"}, "Missing value after '-platform'."},
                    Refused{{"--capture"}, "Missing value after '--capture'."},
                    Refused{{"--capture="}, "--capture needs the name of a file."}));

TEST(CommandLine, HelpNamesTheProgramAndHidesQtsOptions) {
    QString problem;
    const auto line = commandline::ReadCommandLine(
        {QStringLiteral("/usr/bin/morvik"), QStringLiteral("--help")}, problem);
    ASSERT_TRUE(line.has_value());
    const std::string text = line->helpText.toStdString();
    // The usage line repeats the first argument as it was given, folder included, so the text must
    // carry /usr/bin/morvik and no placeholder.
    EXPECT_NE(text.find("Usage: /usr/bin/morvik"), std::string::npos) << text;
    EXPECT_EQ(text.find("<executable_name>"), std::string::npos) << text;
    EXPECT_EQ(text.find("platform"), std::string::npos) << text;
}

}  // namespace
