/*
 * Keeps the COM numbers in step with the serial devices and tells what each number would open.
 * Refresh() scans the devices, merges them with the number file under its lock and leaves the
 * result in ports_, consoles_ and numbers_. RowFor() and Unnumbered() build their rows from that
 * last look, so a Refresh() has to come first; ForOpening() sees to it itself. Once the number
 * file cannot be used, inMemory_ is set and stays set, and the numbers live on in this object
 * alone.
 */
#include "devices/ComPorts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "devices/ComNumberFile.h"
#include "posix/NetworkPath.h"

namespace devices {
namespace {

std::string Environment(int number) {
    // Read on the GUI thread only; nothing in the program changes the environment.
    const char* value =
        std::getenv(EnvironmentName(number).c_str());  // NOLINT(concurrency-mt-unsafe)
    // An unset variable and an empty one look the same to the caller.
    return value == nullptr ? std::string() : std::string(value);
}

std::string NetworkPort(const std::string& path) {
    std::string problem;
    const auto network = os::ParseNetworkPath(path, problem);
    if (!network) {
        return "not a network port: " + problem;
    }
    return network->protocol == os::NetworkPath::Protocol::rfc2217 ? "network port (RFC 2217)"
                                                                   : "network port (raw TCP)";
}

// stat() follows symbolic links, so a link whose device is gone counts as not there, as does a
// path that cannot be examined.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Follows every symbolic link to the real path. The result is empty when that fails, so callers
// test for empty before comparing; otherwise two missing paths would seem to be the same device.
std::string Canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? std::string() : target.string();
}

// A port that is there: what it is and its node.
std::string Present(const SerialPort& port) {
    return (port.console ? std::string("system console") : Describe(port)) + " - " + port.node;
}

bool Same(const ComNumbers& a, const ComNumbers& b) {
    for (int i = 0; i < kComCount; ++i) {
        // lastSeen counts as a difference, so a new time stamp alone is enough to have the file
        // written.
        if (a[i].stableName != b[i].stableName || a[i].lastSeen != b[i].lastSeen ||
            a[i].name != b[i].name || a[i].serialNumber != b[i].serialNumber) {
            return false;
        }
    }
    return true;
}

bool Holds(const std::vector<SerialPort>& ports, const std::string& stableName) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](const SerialPort& port) { return port.stableName == stableName; });
}

}  // namespace

ComPorts::ComPorts(Options options) : options_(std::move(options)) {}

// "last seen" is written at a run's first look and when an adapter goes away, not at every
// look, so that looking at the devices writes nothing.
std::vector<std::string> ComPorts::SeenNow(const std::vector<SerialPort>& found) const {
    std::vector<std::string> seen;
    if (!refreshed_) {
        for (const SerialPort& port : found) {
            seen.push_back(port.stableName);
        }
        return seen;
    }
    // ports_ still holds the previous look here, which is why Refresh() calls this before it
    // replaces ports_.
    for (const SerialPort& port : ports_) {
        if (!Holds(found, port.stableName)) {
            seen.push_back(port.stableName);  // gone since the last look
        }
    }
    return seen;
}

void ComPorts::Refresh(std::int64_t now, std::chrono::milliseconds lockWait) {
    if (options_.numberFile.empty() && !inMemory_) {
        Report("no home folder: the COM numbers are kept for this run only");
        inMemory_ = true;
    }
    // The devices are looked at under the lock as well, so that no process writes numbers for
    // what it saw before another one wrote.
    std::optional<NumberFileLock> lock;
    // The lock lives until the end of this function, so reading the file, scanning the devices and
    // writing happen under one hold.
    if (!inMemory_) {
        lock.emplace(options_.numberFile, lockWait);
    }
    // Cleared at each look; RefreshFromFile() sets it again if the file is still locked by another
    // program.
    writePending_ = false;
    std::vector<SerialPort> found = FindSerialPorts(options_.root);
    const std::vector<std::string> seen = SeenNow(found);
    ports_ = std::move(found);
    consoles_ = ConsoleNames(options_.root);
    if (!inMemory_) {
        RefreshFromFile(*lock, now, seen);
    }
    // Not an else: RefreshFromFile() may have set inMemory_ just now, and the numbers are then
    // worked out from those in memory.
    if (inMemory_) {
        numbers_ = AssignNumbers(numbers_, ports_, now);
        StampLastSeen(numbers_, seen, now);
    }
    refreshed_ = true;
}

void ComPorts::RefreshFromFile(const NumberFileLock& lock, std::int64_t now,
                               const std::vector<std::string>& seen) {
    const std::string& file = options_.numberFile;
    const LoadedNumbers loaded = LoadNumbers(file);
    // Returns before numbers_ is touched, so Refresh() goes on with the numbers of the previous
    // look. Nothing is saved over a file that could not be read.
    if (!loaded.readable) {
        Report(file + ": " + loaded.problem +
               "; it is left as it is, and the COM numbers are kept for this run only");
        inMemory_ = true;
        return;
    }
    if (!loaded.problem.empty()) {
        Report(file + ": " + loaded.problem);
    }
    // Starts from the file's numbers and not from numbers_, so that what another process wrote
    // since the last look is taken over.
    numbers_ = AssignNumbers(loaded.numbers, ports_, now);
    StampLastSeen(numbers_, seen, now);
    // Lines that were not understood force a write even when the numbers are equal; the new file
    // then holds only the lines that were.
    if (!loaded.badLines && Same(numbers_, loaded.numbers)) {
        return;  // nothing to write
    }
    // A busy lock is a passing state: numbers_ is already up to date for this run, and the file
    // stays in use for later looks. Other lock failures fall through and end in inMemory_.
    if (lock.Busy()) {
        Report(file + ": " + lock.Problem() + "; it is written at a later look");
        writePending_ = true;
        return;
    }
    const std::string problem = lock.Held() ? SaveNumbers(file, numbers_) : lock.Problem();
    if (!problem.empty()) {
        Report(file + " was not written (" + problem +
               "): the COM numbers are kept for this run only");
        inMemory_ = true;
    }
}

void ComPorts::Report(const std::string& problem) {
    // insert() yields true only for a text not reported before, so a problem that returns at every
    // look is printed once.
    if (reported_.insert(problem).second) {
        (void)std::fprintf(stderr, "Morvik: %s\n", problem.c_str());
    }
}

// Finds a port by its node, its stable name or any other link to the same device. The pointer
// leads into ports_ and is good only until the next Refresh().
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

// A console that discovery does not list as a serial port (/dev/tty0, a UART of unknown type).
bool ComPorts::IsConsole(const std::string& path) const {
    const std::string target = Canonical(path);
    // consoles_ holds bare names, so only the last part of the resolved path is compared:
    // /dev/tty0 is looked up as "tty0".
    return !target.empty() &&
           consoles_.count(std::filesystem::path(target).filename().string()) > 0;
}

std::string ComPorts::WhatIsAt(const std::string& path) const {
    // Discovery is asked first because it gives the fullest description; the console list and then
    // the bare path are the fallbacks.
    if (const SerialPort* port = PortAt(path)) {
        return Present(*port);
    }
    if (IsConsole(path)) {
        return "system console - " + path;
    }
    return Exists(path) ? path : path + " (not there)";
}

// /dev/ttyS(n-1), unless that is a system console or another number's adapter.
std::string ComPorts::StandardPath(int number) const {
    // COM numbers start at 1 and ttyS names at 0, so COM2 gets ttyS1.
    const std::string name = "ttyS" + std::to_string(number - 1);
    std::string node = options_.root + "/dev/" + name;
    if (consoles_.count(name) > 0) {
        return {};
    }
    for (int other = 1; other <= kComCount; ++other) {
        const std::string& held = numbers_[other - 1].stableName;
        if (other == number || held.empty()) {
            continue;
        }
        const SerialPort* port = PortAt(held);
        // The name is compared directly because an absent adapter has no entry in ports_. A
        // present one is compared by node as well, since its stable name may be a different path
        // to the same device.
        if (held == node || (port != nullptr && port->node == node)) {
            return {};
        }
    }
    return node;
}

ComPorts::Options ComPorts::ForThisMachine(const ComPaths& commandLine) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    const char* home = std::getenv("HOME");                   // NOLINT(concurrency-mt-unsafe)
    Options options;
    options.numberFile = ComNumberFilePath(configHome, home);
    options.commandLine = commandLine;
    return options;
}

ComPorts::Row ComPorts::ForOpening(int number) {
    // Only the first opening scans the devices; later ones use the last look, however old it is.
    if (!refreshed_) {
        Refresh(std::time(nullptr));
    }
    Row row = RowFor(number);
    if (const std::string warning = ConsoleWarning(row); !warning.empty()) {
        (void)std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return row;
}

// number has to be from 1 to kComCount, as it indexes the tables unchecked. ChoosePortPath() picks
// the path and the rule it came from, and the rule decides below how presence is judged.
ComPorts::Row ComPorts::RowFor(int number) const {
    Row row;
    row.number = number;
    const KeptNumber& kept = numbers_[number - 1];
    row.path = ChoosePortPath(options_.commandLine[number - 1], Environment(number),
                              kept.stableName, StandardPath(number));
    // A network path is no device node, so it returns before the lookups below; row.network tells
    // whether it could be parsed.
    if (os::IsNetworkPath(row.path.path)) {
        std::string problem;
        row.network = os::ParseNetworkPath(row.path.path, problem).has_value();
        row.what = NetworkPort(row.path.path);
        return row;
    }
    const SerialPort* port = row.path.path.empty() ? nullptr : PortAt(row.path.path);
    // Without a discovered port the console list still decides, so a console such as /dev/tty0 is
    // marked too.
    row.console = port != nullptr ? port->console : IsConsole(row.path.path);
    switch (row.path.rule) {
        case PathRule::none:
            row.what = "free";
            break;
        case PathRule::standard:
            // /dev/ttyS1 is there on most PCs whether or not a UART is.
            row.present = port != nullptr;
            row.what = port != nullptr ? Present(*port) : "free";
            break;
        case PathRule::kept:
            row.present = port != nullptr;
            // An absent adapter is described from the number file, the only place its name and
            // serial number are still known.
            row.what = port != nullptr
                           ? Present(*port)
                           : "not connected (" + kept.name +
                                 (kept.serialNumber.empty() ? "" : ", " + kept.serialNumber) + ")";
            break;
        case PathRule::commandLine:
        case PathRule::environment:
            // A path the user named need not be a discovered serial port; it is present if
            // anything exists there.
            row.present = Exists(row.path.path);
            row.what = WhatIsAt(row.path.path);
            break;
    }
    return row;
}

std::vector<ComPorts::Row> ComPorts::Unnumbered() const {
    std::vector<Row> rows;
    for (const SerialPort& port : ports_) {
        // These are ports that found all numbers taken, and system consoles, which AssignNumbers()
        // leaves without one. row.number is not set, as there is none to show.
        if (NumberOf(numbers_, port) == 0) {
            Row row;
            row.path = {port.stableName, PathRule::kept};
            row.present = true;
            row.console = port.console;
            row.what = Present(port);
            rows.push_back(row);
        }
    }
    return rows;
}

// An empty result means there is nothing to warn of; ForOpening() prints any other.
std::string ConsoleWarning(const ComPorts::Row& row) {
    if (!row.console) {
        return {};
    }
    return "Morvik: COM" + std::to_string(row.number) + " opens " + row.path.path +
           ", the system console: the kernel writes its messages there too, and what is sent "
           "goes to whatever reads the console";
}

}  // namespace devices
