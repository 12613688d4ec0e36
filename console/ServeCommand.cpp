/*
 * Settles whatever can be refused before the slave runs: the outputs, the map, the fault, the
 * line's settings and the record files, in that order, each step returning its own exit status at
 * once. The map and the merged options then go to serve::Run, whose status is returned unless the
 * reader of standard output has gone.
 */
#include "ServeCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "ConsoleHost.h"
#include "ExitStatus.h"
#include "FileLine.h"
#include "LineOptions.h"
#include "plan/ReadMap.h"
#include "serve/Serve.h"

namespace console {

int RunServe(const Options& given, int& signal) {
    signal = 0;
    if (const int refused = RefuseOutputOnInput(given); refused != 0) {
        return refused;
    }
    plan::MapReading reading = plan::ReadMapFile(given.serve);
    if (const auto* fault = std::get_if<plan::PlanFault>(&reading)) {
        (void)std::fprintf(stderr, "morvik: %s\n", fault->Text().c_str());
        return exitstatus::kRefused;
    }
    const plan::Map map = std::get<plan::Map>(std::move(reading));
    // Stays empty without --fault.
    std::optional<plan::Fault> fault;
    if (!given.fault.empty()) {
        auto named = plan::FaultNamed(given.fault);
        if (const auto* refused = std::get_if<std::string>(&named)) {
            (void)std::fprintf(stderr, "morvik: --fault: %s\n", refused->c_str());
            return exitstatus::kRefused;
        }
        fault = std::get<plan::Fault>(named);
    }
    const Options options = WithFileLine(given, map.line);
    // Checked on the merged options, since a setting from the map's file may clash with one from
    // the command line.
    if (std::string conflict = LineOptionsConflict(options); !conflict.empty()) {
        (void)std::fprintf(stderr, "morvik: %s\n", conflict.c_str());
        return exitstatus::kRefused;
    }
    wire::Settings settings;
    if (const int status = ChooseLine(options, settings); status != 0) {
        return status;
    }
    os::OpenedRecords opened = OpenRunRecords(options);
    if (!opened.problem.empty()) {
        (void)std::fprintf(stderr, "morvik: %s\n", opened.problem.c_str());
        return exitstatus::kRefused;
    }
    serve::Outputs outputs;
    outputs.quiet = options.quiet;
    // Filled by position, so the order must match the fields of the lab's options. The port is
    // named by settings.portName for COM1 to COM4, and by its path when comNumber is 0.
    outputs.lab = {options.metrics,
                   std::chrono::seconds(options.metricsEvery),
                   options.influx,
                   std::move(opened.fds[3]),
                   options.station,
                   options.comNumber > 0 ? settings.portName : options.path,
                   ""};
    outputs.fault = fault;
    outputs.json = options.json;
    outputs.capture = options.capture;
    outputs.captureFile = std::move(opened.fds[0]);
    outputs.save = options.save;
    // Options::count is 1 when --count is absent, which must not be taken for a limit; --count 0
    // sets none either.
    if (WasGiven(options, "--count") && options.count > 0) {
        outputs.count = options.count;
    }
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const SignalWatch signals;  // before any thread is started
    Output output(1, signals.Descriptor());
    ConsoleHost host(output, signals);
    const serve::Ended ended = serve::Run(map, settings, std::move(outputs), host);
    // Flushed before ReaderGone is asked, so that a reader found missing by this last write still
    // counts. A signal's status goes before kOutputClosed.
    output.Flush();
    signal = ended.signal;
    if (ended.signal == 0 && output.ReaderGone()) {
        return exitstatus::kOutputClosed;
    }
    return ended.status;
}

}  // namespace console
