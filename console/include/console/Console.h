#pragma once
// morvik --send: the exchange without a window and without a display. Nothing of a GUI
// toolkit is made, standard input is not read, and the result is the exit status.

namespace console {

// Whether the command line asks for it (--send among the arguments).
bool WantsConsole(int argc, const char* const* argv);

// Reads the command line, runs, and returns the exit status (see Usage()).
int Main(int argc, const char* const* argv);

}  // namespace console
