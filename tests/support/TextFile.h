#pragma once
// Reading back what a program wrote into a file.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The lines of text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of text that contain what.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    for (std::string& line : Lines(text)) {
        if (line.find(what) != std::string::npos) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace testsupport
