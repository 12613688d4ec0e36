#pragma once
// morvik --monitor: the line chosen and checked as for --send, then a listening run on the
// wire (monitor/) that writes nothing to it.

#include "console/Options.h"

namespace console {

// The exit status; signal gets the one the run ended on (0: none).
int RunMonitor(const Options& options, int& signal);

}  // namespace console
