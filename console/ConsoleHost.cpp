/*
 * Turns the command line into what a run needs before its port opens: the device and line
 * settings, and the opened record files. The checks that return an int say a refusal on standard
 * error and give its exit status, with 0 meaning go on. One list of input files serves both the
 * standard output check and the opening of the records, so both guard the same files.
 */
#include "ConsoleHost.h"

#include "ExitStatus.h"
#include "LineOptions.h"
#include "devices/ComPorts.h"
#include "posix/NetworkPath.h"

namespace console {
namespace {

void Say(const std::string& line) {
    (void)std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// On a refusal settings may already hold a port name and path, so they count only when 0 is
// returned. The text in chosen ends the later refusals, telling which option or rule led to the
// path.
int ChooseLine(const Options& options, wire::Settings& settings) {
    std::string chosen = " (by --port)";
    if (options.comNumber > 0) {
        devices::ComPorts ports(devices::ComPorts::ForThisMachine(options.comPaths));
        const devices::PortPath path = ports.ForOpening(options.comNumber).path;
        settings.portName = "COM" + std::to_string(options.comNumber);
        if (path.rule == devices::PathRule::none) {
            const std::string n = std::to_string(options.comNumber);
            Say("morvik: " + settings.portName + " stands for no device: give it one with --com" +
                n + " PATH or " + devices::EnvironmentName(options.comNumber) +
                "=PATH, or name the device with --port PATH");
            return exitstatus::kNotOpened;
        }
        settings.path = path.path;
        chosen = " (" + settings.portName + " is " + path.path + ", by " +
                 devices::RuleName(path.rule, options.comNumber) + ")";
    } else {
        settings.path = options.path;
        // A device given by its path has no COM number, so the name is COM1 whatever the path.
        settings.portName = "COM1";
    }
    if (std::string problem;
        os::IsNetworkPath(settings.path) && !os::ParseNetworkPath(settings.path, problem)) {
        Say("morvik: " + settings.path + ": " + problem + chosen);
        return exitstatus::kRefused;
    }
    if (const std::string refused = LineOptionsRefusedFor(options, settings.path);
        !refused.empty()) {
        Say("morvik: " + refused + chosen);
        return exitstatus::kRefused;
    }
    settings.line = {options.baud, options.parity, options.dataBits, options.stopBits,
                     options.control};
    // Must follow the assignment above, which replaces the whole control part and would undo it.
    settings.line.control.breakMs = static_cast<std::uint32_t>(options.breakMs);
    return 0;
}

std::vector<os::Input> RunInputs(const Options& options) {
    return {{"plan", options.plan}, {"map", options.serve}, {"capture", options.planFrom}};
}

int RefuseOutputOnInput(const Options& options) {
    if (const std::string refused = os::StandardOutputOnInput(RunInputs(options));
        !refused.empty()) {
        Say("morvik: " + refused);
        return exitstatus::kRefused;
    }
    return 0;
}

os::OpenedRecords OpenRunRecords(const Options& options) {
    const auto lab = LabRecords(options);
    // The order is relied on: RunSend takes fds[0] as the capture and fds[3] as the InfluxDB file,
    // so a new record belongs at the end.
    const os::Record records[] = {
        {"capture file", options.capture, os::RecordWriting::appended},
        {"report", options.junit, os::RecordWriting::replaced},
        lab[0],
        lab[1],
        // Renamed over the map only once written whole, so a map may keep its own writes.
        {"map file", options.save, os::RecordWriting::replaced, true},
    };
    return os::OpenRecords(records, RunInputs(options));
}

std::array<os::Record, 2> LabRecords(const Options& options) {
    // With "-" the InfluxDB entry keeps its place with an empty path, so the records after it do
    // not shift.
    return {{{"metrics file", options.metrics, os::RecordWriting::replaced},
             {"InfluxDB file", options.influx == "-" ? "" : options.influx,
              os::RecordWriting::appended}}};
}

}  // namespace console
