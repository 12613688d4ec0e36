#pragma once
// morvik --serve MAP: the map read and checked before anything opens, the line's settings from
// the file with the command line's over them, then the slave's run on the wire (serve/).

#include "console/Options.h"

namespace console {

// The exit status; signal gets the one the run ended on (0: none).
int RunServe(const Options& options, int& signal);

}  // namespace console
