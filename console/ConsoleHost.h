#pragma once
// Standard output and the signals, as a run on the wire of its own sees them (a plan's, a
// listening one's); and the line such a run opens, chosen from the command line.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Output.h"
#include "SignalWatch.h"
#include "console/Options.h"
#include "planrun/PlanRun.h"
#include "posix/RecordFile.h"
#include "wire/Wire.h"

namespace console {

class ConsoleHost final : public planrun::Host {
  public:
    ConsoleHost(Output& output, const SignalWatch& signals) : output_(output), signals_(signals) {}

    void Write(std::string_view text) override { output_.Write(text); }
    void Flush() override { output_.Flush(); }
    int SignalDescriptor() const override { return signals_.Descriptor(); }
    int TakeSignal() override {
        const int signal = signals_.Take();
        if (signal != 0) {
            output_.StopWaiting();  // a full pipe must not hold the end
        }
        return signal;
    }
    void Ending(int signal) override { signals_.Ending(signal); }
    void Say(std::string_view line) override {
        if (progress_) {
            Progress("");  // a line of its own, not after the progress line
        }
        (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    void Progress(std::string_view line) override {
        std::string text = "\r";
        text += line;
        text += "\x1b[K";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        progress_ = !line.empty();
    }

  private:
    Output& output_;
    const SignalWatch& signals_;
    bool progress_ = false;  // the progress line is on standard error
};

// The device of --port (a COM number by its rule) and the line's settings into settings; 0, or
// the exit status of a refusal, said on standard error.
int ChooseLine(const Options& options, wire::Settings& settings);

// The files the run reads: a plan, a slave's map, the capture --plan-from makes a plan of.
std::vector<os::Input> RunInputs(const Options& options);
// 0, or the exit status of a refusal (said on standard error) when standard output is one of
// the run's inputs: to be asked before the input is read, which a shell's > has emptied then.
int RefuseOutputOnInput(const Options& options);

// The run's record files (capture, report, metrics, InfluxDB lines, a slave's saved map)
// checked and opened by the record-file rule before the port opens, in that order, none in one
// of the run's inputs but the saved map, which may renew its own: a run that cannot keep them
// sends nothing.
os::OpenedRecords OpenRunRecords(const Options& options);
// The lab's two (metrics, InfluxDB lines; none for --influx -), for a run with records of its
// own to check beside them.
std::array<os::Record, 2> LabRecords(const Options& options);

}  // namespace console
