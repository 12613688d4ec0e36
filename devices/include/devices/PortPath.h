#pragma once
// Which path COMn opens: the one rule of the program. The first rule that gives one wins: the
// command line (--comN PATH), $MORVIK_COMn, the adapter that keeps the number, else
// /dev/ttyS(n-1) when that tty is not a system console and no other number holds it. Otherwise
// COMn stands for no device ("free").

#include <array>
#include <string>
#include <string_view>

#include "ComNumbers.h"

namespace devices {

// What --com1 .. --com4 gave, index 0 for COM1; empty where nothing was given.
using ComPaths = std::array<std::string, kComCount>;

// n for an option named --comN (1..4), else 0.
int ComOptionNumber(std::string_view name);

// --comN PATH, for the window's command line and the console's: keeps path for COMn, or says
// what is wrong with it ("--com2 needs the path of a device").
std::string TakeComPath(int number, const std::string& path, ComPaths& paths);

enum class PathRule { commandLine, environment, kept, standard, none };

struct PortPath {
    std::string path;  // empty with PathRule::none
    PathRule rule = PathRule::none;
};

// Empty arguments give nothing; standard is the /dev/ttyS(n-1) that may be used, or empty.
PortPath ChoosePortPath(const std::string& commandLine, const std::string& environment,
                        const std::string& kept, const std::string& standard);

// "--com2", "MORVIK_COM2", "kept number", "default", "-": the rule, in the words of the options.
std::string RuleName(PathRule rule, int number);

// The environment variable of COMn: "MORVIK_COM2".
std::string EnvironmentName(int number);

}  // namespace devices
