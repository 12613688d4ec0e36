#pragma once
// Where a run keeps its record (a capture, a report): an existing regular file or a new one in
// a folder that exists. A FIFO, a device or a folder is refused before anything opens it for
// good, so a record can neither hold the run (a FIFO nobody reads) nor vanish into a device.

#include <string>

#include "posix/UniqueFd.h"

namespace os {

struct RecordFile {
    UniqueFd fd;          // open for appending, blocking; invalid when refused
    std::string problem;  // why it was refused, as the end of a sentence
};

// Opens path for appending, creating it (mode 0666 less the umask) when it does not exist;
// never truncates and never waits for a reader.
RecordFile OpenRecordFile(const std::string& path);

}  // namespace os
