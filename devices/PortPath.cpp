#include "devices/PortPath.h"

namespace devices {

PortPath ChoosePortPath(int number, const std::string& commandLine, const std::string& environment,
                        const std::string& kept) {
    if (!commandLine.empty()) {
        return {commandLine, PathRule::commandLine};
    }
    if (!environment.empty()) {
        return {environment, PathRule::environment};
    }
    if (!kept.empty()) {
        return {kept, PathRule::kept};
    }
    return {"/dev/ttyS" + std::to_string(number - 1), PathRule::standard};
}

std::string RuleName(PathRule rule, int number) {
    switch (rule) {
        case PathRule::commandLine:
            return "--com" + std::to_string(number);
        case PathRule::environment:
            return EnvironmentName(number);
        case PathRule::kept:
            return "kept number";
        case PathRule::standard:
            break;
    }
    return "default";
}

std::string EnvironmentName(int number) {
    return "MORVIK_COM" + std::to_string(number);
}

}  // namespace devices
