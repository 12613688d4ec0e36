#pragma once
// The window program lies beside the command, at MORVIK_WINDOW_PROGRAM from the command's own
// folder (../lib/morvik/morvik-window installed, the same in the build tree), so the command finds it
// wherever the two were installed together.

namespace window {

// Replaces this process with the window program, argv unchanged. Returns only when that fails,
// having said why on standard error, with the exit status to end with (127 when there is no
// window program, 126 when it cannot be run).
int Become(char** argv);

}  // namespace window
