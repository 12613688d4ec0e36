#pragma once
// Descriptors 0, 1 and 2 are standard input, output and error, whatever the program opens
// later: a program started with one of them closed (`>&-`) would otherwise hand that number to
// the next file it opens, a capture say, and its traffic text would land in the capture.

namespace os {

// Opens /dev/null on each of 0, 1 and 2 that is closed. Call it first thing in main(), before
// any thread or file exists.
void EnsureStandardDescriptors();

}  // namespace os
