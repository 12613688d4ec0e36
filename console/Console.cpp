#include "console/Console.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ConsoleRun.h"
#include "ExitStatus.h"
#include "Output.h"
#include "SignalWatch.h"
#include "console/Options.h"
#include "posix/RecordFile.h"

namespace console {

bool WantsConsole(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--send" || argument.rfind("--send=", 0) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// Opens a record the options name (none when path is empty); false, having said why, when it
// cannot be kept there.
bool OpenRecord(const char* what, const std::string& path, os::RecordFile& file) {
    if (path.empty()) {
        return true;
    }
    file = os::OpenRecordFile(path);
    if (!file.fd.Valid()) {
        (void)std::fprintf(stderr, "morvik: The %s %s cannot be opened: %s\n", what, path.c_str(),
                           file.problem.c_str());
        return false;
    }
    return true;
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
    // The records are opened before the port: a run that cannot keep them sends nothing. The
    // report is replaced whole at the end; opening it now proves it can be.
    os::RecordFile capture;
    os::RecordFile report;
    if (!OpenRecord("capture file", options.capture, capture) ||
        !OpenRecord("report", options.junit, report)) {
        return exitstatus::kRefused;
    }
    report.fd.Reset();
    try {
        // A reader of standard output that went away is seen as EPIPE from the write, and a
        // record beyond the file size limit as EFBIG.
        (void)std::signal(SIGPIPE, SIG_IGN);
        (void)std::signal(SIGXFSZ, SIG_IGN);
        const SignalWatch signals;  // before any thread is started
        Output output(1, signals.Descriptor());
        ConsoleRun run(options, std::move(capture.fd), output, signals);
        return run.Run();
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "morvik: %s\n", error.what());
        return exitstatus::kUnanswered;
    }
}

}  // namespace console
