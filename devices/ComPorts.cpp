#include "devices/ComPorts.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "devices/ComNumberFile.h"

namespace devices {
namespace {

std::string Environment(int number) {
    // Read on the GUI thread only; nothing in the program changes the environment.
    const char* value =
        std::getenv(EnvironmentName(number).c_str());  // NOLINT(concurrency-mt-unsafe)
    return value == nullptr ? std::string() : std::string(value);
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string Canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? std::string() : target.string();
}

// A port that is there: what it is and its node.
std::string Present(const SerialPort& port) {
    return Describe(port) + " - " + port.node;
}

bool Same(const ComNumbers& a, const ComNumbers& b) {
    for (int i = 0; i < kComCount; ++i) {
        if (a[i].stableName != b[i].stableName || a[i].lastSeen != b[i].lastSeen ||
            a[i].name != b[i].name || a[i].serialNumber != b[i].serialNumber) {
            return false;
        }
    }
    return true;
}

}  // namespace

ComPorts::ComPorts(Options options) : options_(std::move(options)) {}

void ComPorts::Refresh(std::int64_t now) {
    if (!loaded_) {
        loaded_ = true;
        if (options_.numberFile.empty()) {
            Report("no home folder: the COM numbers are kept for this run only");
        } else {
            LoadedNumbers loaded = LoadNumbers(options_.numberFile);
            numbers_ = loaded.numbers;
            if (!loaded.problem.empty()) {
                Report(options_.numberFile + ": " + loaded.problem);
            }
        }
    }
    ports_ = FindSerialPorts(options_.root);
    const ComNumbers assigned = AssignNumbers(numbers_, ports_, now);
    const bool changed = !Same(assigned, numbers_) || !refreshed_;
    numbers_ = assigned;
    refreshed_ = true;
    if (changed && !options_.numberFile.empty()) {
        const std::string problem = SaveNumbers(options_.numberFile, numbers_);
        if (!problem.empty()) {
            Report(options_.numberFile + " was not written (" + problem +
                   "): the COM numbers are kept for this run only");
        }
    }
}

void ComPorts::Report(const std::string& problem) {
    if (reported_.insert(problem).second) {
        (void)std::fprintf(stderr, "Morvik: %s\n", problem.c_str());
    }
}

const SerialPort* ComPorts::PortAt(const std::string& path) const {
    const std::string target = Canonical(path);
    for (const SerialPort& port : ports_) {
        if (port.node == path || port.stableName == path ||
            (!target.empty() && Canonical(port.node) == target)) {
            return &port;
        }
    }
    return nullptr;
}

std::string ComPorts::WhatIsAt(const std::string& path) const {
    if (const SerialPort* port = PortAt(path)) {
        return Present(*port);
    }
    return Exists(path) ? path : path + " (not there)";
}

ComPorts::Row ComPorts::RowFor(int number) const {
    Row row;
    row.number = number;
    const KeptNumber& kept = numbers_[number - 1];
    row.path = ChoosePortPath(number, options_.commandLine[number - 1], Environment(number),
                              kept.stableName);
    row.present = Exists(row.path.path);
    if (row.path.rule == PathRule::standard) {
        // /dev/ttyS1 is there on most PCs whether or not a UART is.
        const SerialPort* port = PortAt(row.path.path);
        row.present = port != nullptr;
        row.what = port != nullptr ? Present(*port) : "free";
    } else if (row.path.rule != PathRule::kept) {
        row.what = WhatIsAt(row.path.path);
    } else if (const SerialPort* port = PortAt(kept.stableName)) {
        row.what = Present(*port);
    } else {
        row.present = false;
        row.what = "not connected (" + kept.name +
                   (kept.serialNumber.empty() ? "" : ", " + kept.serialNumber) + ")";
    }
    return row;
}

std::vector<ComPorts::Row> ComPorts::Unnumbered() const {
    std::vector<Row> rows;
    for (const SerialPort& port : ports_) {
        if (NumberOf(numbers_, port) == 0) {
            Row row;
            row.path = {port.stableName, PathRule::kept};
            row.present = true;
            row.what = Present(port);
            rows.push_back(row);
        }
    }
    return rows;
}

}  // namespace devices
