#pragma once
// The value of one series in a Prometheus text exposition (a scrape, or a file), found by its
// name and its labels, whatever their order and with labels of empty value taken as absent, as
// Prometheus reads them (node_exporter gives every series of a name the labels of all).

#include <cstdlib>
#include <map>
#include <string>

#include "TextFile.h"

namespace testsupport {

using PromLabels = std::map<std::string, std::string>;

// The labels of a sample line from just after its '{', unescaped, without the empty ones; end
// is set just past the '}'.
inline PromLabels ParsePromLabels(const std::string& line, std::size_t at, std::size_t& end) {
    PromLabels labels;
    while (at < line.size() && line[at] != '}') {
        const auto equals = line.find("=\"", at);
        if (equals == std::string::npos) {
            break;
        }
        std::string name = line.substr(at, equals - at);
        std::string value;
        std::size_t i = equals + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                value += line[i] == 'n' ? '\n' : line[i];
            } else {
                value += line[i];
            }
        }
        if (!value.empty()) {
            labels[name] = value;
        }
        at = i + 1;
        if (at < line.size() && line[at] == ',') {
            ++at;
        }
    }
    end = at + 1;
    return labels;
}

// The value of the sample of name with exactly labels (empty ones aside); -1 when none is.
inline double PromSample(const std::string& text, const std::string& name,
                         const PromLabels& labels) {
    for (const std::string& line : Lines(text)) {
        if (labels.empty() && line.rfind(name + " ", 0) == 0) {
            return std::strtod(line.c_str() + name.size(), nullptr);
        }
        if (line.rfind(name + "{", 0) != 0) {
            continue;
        }
        std::size_t end = 0;
        if (ParsePromLabels(line, name.size() + 1, end) == labels) {
            return std::strtod(line.c_str() + end, nullptr);
        }
    }
    return -1;
}

// The sum of the samples of name whose labels include labels.
inline double PromSum(const std::string& text, const std::string& name, const PromLabels& labels) {
    double sum = 0;
    for (const std::string& line : Lines(text)) {
        if (line.rfind(name + "{", 0) != 0) {
            continue;
        }
        std::size_t end = 0;
        const PromLabels found = ParsePromLabels(line, name.size() + 1, end);
        bool all = true;
        for (const auto& [key, value] : labels) {
            const auto it = found.find(key);
            all = all && it != found.end() && it->second == value;
        }
        if (all) {
            sum += std::strtod(line.c_str() + end, nullptr);
        }
    }
    return sum;
}

}  // namespace testsupport
