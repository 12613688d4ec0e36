/*
 * Works out which device path a COM number opens and names the rule that chose it, using strings
 * its caller has gathered; it opens no device and reads no environment variable itself.
 */
#include "devices/PortPath.h"

namespace devices {

int ComOptionNumber(std::string_view name) {
    for (int n = 1; n <= kComCount; ++n) {
        // The whole option has to match its plain spelling, so "--com02" and "--com5" both give 0.
        if (name == "--com" + std::to_string(n)) {
            return n;
        }
    }
    return 0;
}

std::string TakeComPath(int number, const std::string& path, ComPaths& paths) {
    if (path.empty()) {
        return "--com" + std::to_string(number) + " needs the path of a device";
    }
    // number has to be 1 to 4 and is not checked here: 2 goes to index 1, while 0 would wrap far
    // outside the array.
    paths[static_cast<std::size_t>(number - 1)] = path;
    return "";
}

PortPath ChoosePortPath(const std::string& commandLine, const std::string& environment,
                        const std::string& kept, const std::string& standard) {
    if (!commandLine.empty()) {
        return {commandLine, PathRule::commandLine};
    }
    if (!environment.empty()) {
        return {environment, PathRule::environment};
    }
    if (!kept.empty()) {
        return {kept, PathRule::kept};
    }
    if (!standard.empty()) {
        return {standard, PathRule::standard};
    }
    return {};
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
            return "default";
        case PathRule::none:
            break;
    }
    return "-";
}

std::string EnvironmentName(int number) {
    return "MORVIK_COM" + std::to_string(number);
}

}  // namespace devices
