/*
 * Runs the listening mode from options that have been read already: it settles one or two lines,
 * opens the record files, and hands both to monitor::Run together with a host for output and
 * signals. Every refusal before that call returns an exit status with signal still 0. After it,
 * the state of standard output can replace the run's own status, unless a signal ended the run.
 */
#include "MonitorCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "ExitStatus.h"
#include "monitor/Monitor.h"
#include "posix/RecordFile.h"

namespace console {

int RunMonitor(const Options& options, int& signal) {
    signal = 0;
    std::vector<wire::Settings> lines(options.port2.empty() ? 1 : 2);
    if (const int refused = ChooseLine(options, lines[0]); refused != 0) {
        return refused;
    }
    // The lab's series name a line as --send's do: COMn, or the path it was given by.
    std::vector<std::string> names{options.comNumber > 0 ? lines[0].portName : lines[0].path};
    if (!options.port2.empty()) {
        // The second line starts as a copy of all the options, so it shares the first one's rate,
        // parity and control settings; just the port differs.
        Options second = options;
        const std::string& port = options.port2;
        const bool com = port.size() == 4 &&
                         (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0) &&
                         port[3] >= '1' && port[3] <= '4';
        second.comNumber = com ? port[3] - '0' : 0;
        second.path = com ? "" : port;
        if (const int refused = ChooseLine(second, lines[1]); refused != 0) {
            return refused;
        }
        // Same order as lines: names[1] belongs to lines[1], and names[0] also goes to the lab's
        // outputs below.
        names.push_back(com ? lines[1].portName : lines[1].path);
        // Two lines are told apart by their names: a path names itself.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if ((i == 0 ? options.comNumber : second.comNumber) == 0) {
                lines[i].portName.clear();
            }
        }
    }
    // The record is checked and opened before the port, as every record is.
    const auto lab = LabRecords(options);
    const os::Record records[] = {{"pcap file", options.pcap, os::RecordWriting::appended},
                                  {"capture file", options.capture, os::RecordWriting::appended},
                                  lab[0],
                                  lab[1]};
    // The descriptors are picked out below by position in records: 0 is the pcap file, 1 the
    // capture, 3 the second lab record. Reordering the array means changing those indices too.
    os::OpenedRecords opened = os::OpenRecords(records);
    if (!opened.problem.empty()) {
        (void)std::fprintf(stderr, "morvik: %s\n", opened.problem.c_str());
        return exitstatus::kRefused;
    }
    monitor::Outputs outputs;
    outputs.pcap = options.pcap;
    outputs.pcapFile = std::move(opened.fds[0]);
    outputs.capture = options.capture;
    outputs.captureFile = std::move(opened.fds[1]);
    outputs.json = options.json;
    outputs.quiet = options.quiet;
    outputs.replyTimeout = std::chrono::milliseconds(options.replyTimeout);
    outputs.labPorts = names;
    // A --send run sends one request by default, so options.count cannot tell an absent --count
    // from --count 1. Without the option the monitor gets 0.
    outputs.count = WasGiven(options, "--count") ? static_cast<std::uint64_t>(options.count) : 0;
    outputs.lab = {options.metrics,
                   std::chrono::seconds(options.metricsEvery),
                   options.influx,
                   std::move(opened.fds[3]),
                   options.station,
                   names[0],
                   ""};

    (void)std::signal(SIGPIPE, SIG_IGN);
    const SignalWatch signals;  // before any thread is started
    Output output(1, signals.Descriptor());
    ConsoleHost host(output, signals);
    const monitor::Ended ended = monitor::Run(lines, std::move(outputs), host);
    output.Flush();
    signal = ended.signal;
    // SIGPIPE is ignored above, so a reader that went away shows up here as a state of the output
    // and not as the death of the process. This test comes before the one for Closed(), which
    // reports other failures with their text and a different status.
    if (ended.signal == 0 && output.ReaderGone()) {
        return exitstatus::kOutputClosed;
    }
    if (ended.signal == 0 && output.Closed()) {
        (void)std::fprintf(stderr, "morvik: standard output: %s\n", output.Failure().c_str());
        return exitstatus::kUnanswered;
    }
    return ended.status;
}

}  // namespace console
