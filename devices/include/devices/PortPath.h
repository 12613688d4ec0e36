#pragma once
// Which path COMn opens. The first rule that gives one wins: the command line (--comN PATH),
// $MORVIK_COMn, the adapter that keeps the number, else /dev/ttyS(n-1).

#include <string>

namespace devices {

enum class PathRule { commandLine, environment, kept, standard };

struct PortPath {
    std::string path;
    PathRule rule = PathRule::standard;
};

// Empty arguments give nothing. number is 1..4.
PortPath ChoosePortPath(int number, const std::string& commandLine, const std::string& environment,
                        const std::string& kept);

// "--com2", "MORVIK_COM2", "kept number", "default": the rule, in the words of the options.
std::string RuleName(PathRule rule, int number);

// The environment variable of COMn: "MORVIK_COM2".
std::string EnvironmentName(int number);

}  // namespace devices
