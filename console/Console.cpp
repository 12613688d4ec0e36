#include "console/Console.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ConsoleHost.h"
#include "ConsoleRun.h"
#include "ExitStatus.h"
#include "MonitorCommand.h"
#include "Output.h"
#include "PlanCommand.h"
#include "ServeCommand.h"
#include "SignalWatch.h"
#include "console/Options.h"
#include "posix/RecordFile.h"

namespace console {

bool WantsConsole(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--send" || argument.rfind("--send=", 0) == 0 || argument == "--plan" ||
            argument.rfind("--plan=", 0) == 0 || argument == "--plan-from" ||
            argument.rfind("--plan-from=", 0) == 0 || argument == "--monitor" ||
            argument == "--serve" || argument.rfind("--serve=", 0) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// morvik --send; endedOn gets the signal the run ended on.
int RunSend(const Options& options, int& endedOn) {
    // The records are checked and the capture opened before the port: a run that cannot keep
    // them sends nothing.
    os::OpenedRecords opened = OpenRunRecords(options);
    if (!opened.problem.empty()) {
        (void)std::fprintf(stderr, "morvik: %s\n", opened.problem.c_str());
        return exitstatus::kRefused;
    }
    // A reader of standard output that went away is seen as EPIPE from the write, and a record
    // beyond the file size limit as EFBIG.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const SignalWatch signals;  // before any thread is started
    Output output(1, signals.Descriptor(), [] { return SignalWatch::EndingOn() != 0; });
    ConsoleRun run(options, std::move(opened.fds[0]), std::move(opened.fds[3]), output, signals);
    const int status = run.Run();
    endedOn = run.EndedOn();
    return status;
}

}  // namespace

int Main(int argc, const char* const* argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto read = ReadOptions(arguments);
    if (auto* problem = std::get_if<std::string>(&read)) {
        (void)std::fprintf(stderr, "morvik: %s (morvik --send --help lists the options)\n",
                           problem->c_str());
        return exitstatus::kRefused;
    }
    const Options& options = std::get<Options>(read);
    if (options.help) {
        (void)std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (!options.planFrom.empty()) {
        return WritePlanFrom(options);
    }
    try {
        int endedOn = 0;
        const int status = !options.serve.empty() ? RunServe(options, endedOn)
                           : options.monitor      ? RunMonitor(options, endedOn)
                           : options.plan.empty() ? RunSend(options, endedOn)
                                                  : RunPlan(options, endedOn);
        // The line is restored and the record finished: now the signal's own default action.
        if (endedOn != 0 && !SignalWatch::GivesExitStatus(endedOn)) {
            SignalWatch::EndBy(endedOn);
        }
        return status;
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "morvik: %s\n", error.what());
        return exitstatus::kUnanswered;
    }
}

}  // namespace console
