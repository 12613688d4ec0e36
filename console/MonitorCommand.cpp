#include "MonitorCommand.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "ConsoleHost.h"
#include "ExitStatus.h"
#include "monitor/Monitor.h"
#include "posix/RecordFile.h"

namespace console {

int RunMonitor(const Options& options, int& signal) {
    signal = 0;
    wire::Settings settings;
    if (const int refused = ChooseLine(options, settings); refused != 0) {
        return refused;
    }
    // The record is checked and opened before the port, as every record is.
    const os::Record records[] = {{"pcap file", options.pcap, os::RecordWriting::appended}};
    os::OpenedRecords opened = os::OpenRecords(records);
    if (!opened.problem.empty()) {
        (void)std::fprintf(stderr, "morvik: %s\n", opened.problem.c_str());
        return exitstatus::kRefused;
    }
    monitor::Outputs outputs;
    outputs.pcap = options.pcap;
    outputs.pcapFile = std::move(opened.fds[0]);
    outputs.json = options.json;
    outputs.quiet = options.quiet;
    outputs.replyTimeout = std::chrono::milliseconds(options.replyTimeout);
    outputs.count = WasGiven(options, "--count") ? static_cast<std::uint64_t>(options.count) : 0;

    (void)std::signal(SIGPIPE, SIG_IGN);
    const SignalWatch signals;  // before any thread is started
    Output output(1, signals.Descriptor());
    ConsoleHost host(output, signals);
    const monitor::Ended ended = monitor::Run(settings, std::move(outputs), host);
    output.Flush();
    signal = ended.signal;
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
