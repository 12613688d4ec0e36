#pragma once
// The line a file describes (a plan's, a slave's map) under the command line's.

#include "console/Options.h"
#include "plan/Plan.h"

namespace console {

// The command line's options with the file's line under them: what the command line did not
// give, the file gives, as if given.
Options WithFileLine(Options options, const plan::LineSettings& line);

}  // namespace console
