#pragma once
// Running a test plan on the wire: the line opened from one settings value, each step's
// requests sent and their reply windows closed on the wire's own stamps, each judged by
// modbus/'s judge and then by the step's checks, the record written as it is made (the text
// view or JSON Lines, a capture file, a JUnit report with a testcase a step, the lab's files with
// each request's plan, step and fields), and the exit status. One poll loop on the host's thread
// waits on the wire's descriptor beside the signals'.
//
// A step passes when every repetition passes. The run ends early at a signal (the step under
// way "interrupted", the rest "not run"), when the line is lost (the steps not reached are
// errors naming the loss) and after a failing step with stop-on-failure (the rest "not run").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plan/Plan.h"
#include "posix/RunHost.h"
#include "posix/UniqueFd.h"
#include "record/Record.h"
#include "wire/Wire.h"

namespace planrun {

// What the command gives the run of its process: standard output and the signals.
class Host : public os::RunHost {
  public:
    // The progress line on standard error (a terminal) shown anew; empty: taken away.
    virtual void Progress(std::string_view line) = 0;
};

struct Outputs {
    bool json = false;           // JSON Lines on standard output instead of the text view
    bool quiet = false;          // only the result
    std::string capture;         // a capture file, or none
    os::UniqueFd captureFile{};  // capture, opened by the host
    std::string junit;           // a JUnit report, or none
    std::string fileName;        // the plan's file, the testcases' classname
    // A progress line on standard error once the run passes 2 s (step k of N, requests,
    // passed, failed), at most 10 times a second, gone at the end.
    bool progress = false;
    // The lab's files; with --influx - its lines take standard output and the result goes to
    // standard error, the rest of the view left out.
    record::LabOutputs::Options lab;
};

// The bytes each step sends, in the plan's order (a text step's as --ascii sends it).
using StepBytes = std::vector<std::vector<std::uint8_t>>;

struct Ended {
    // 0 every step passed, 1 one did not (or a record failed), 3 the line did not open,
    // 128 + the signal at a signal.
    int status = 0;
    int signal = 0;  // the signal the run ended on; 0: none
};

// The whole run. plan's line is in settings, with the command line's over it; bytes has one
// entry a step.
Ended Run(const plan::Plan& plan, const StepBytes& bytes, const wire::Settings& settings,
          Outputs outputs, Host& host);

}  // namespace planrun
