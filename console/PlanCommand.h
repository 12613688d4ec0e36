#pragma once
// morvik --plan FILE: the plan read and checked before anything opens, the line's settings
// from the file with the command line's over them, the records opened, then the run on the
// wire (planrun/). morvik --plan-from CAPTURE: the plan that replays a capture.

#include "console/Options.h"

namespace console {

// The exit status; signal gets the one the run ended on (0: none).
int RunPlan(const Options& options, int& signal);

// Writes the plan of options.planFrom to standard output; the exit status.
int WritePlanFrom(const Options& options);

}  // namespace console
