#pragma once
// Command lines of positive numbers, "--name value" each, for the long runs under bench/.

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Sets each named number that the arguments give; false for an unknown name, a missing value
// or one that is not a positive number.
inline bool ParseNumberOptions(int argc, char** argv,
                               const std::vector<std::pair<std::string_view, double*>>& names) {
    for (int i = 1; i < argc; ++i) {
        double* target = nullptr;
        for (const auto& [name, value] : names) {
            target = argv[i] == name ? value : target;
        }
        if (target == nullptr || i + 1 == argc) {
            return false;
        }
        char* end = nullptr;
        *target = std::strtod(argv[++i], &end);
        if (*end != '\0' || *target <= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace testsupport
