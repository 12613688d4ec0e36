#pragma once
// Where a run keeps its records (a capture, a report, any record to come): one rule for all of
// them, checked before the port opens. A record goes into an existing regular file or a new one
// in a folder that exists, reached through any symbolic links but never into /proc (so
// /dev/stdout and /dev/fd/N are no record's place) and never onto a device, a FIFO or a folder;
// a FIFO can never hold the run, as nothing is opened without O_NONBLOCK. A report is replaced
// whole (os::ReplaceFile), so its folder must take a new file; an appended record only needs
// the file. Two records are never kept in one file, nor a record in a file the run reads,
// however their paths are spelt.

#include <span>
#include <string>
#include <vector>

#include "posix/UniqueFd.h"

namespace os {

enum class RecordWriting {
    appended,  // opened now and written as the run goes (a capture)
    replaced,  // written at the end into a new file renamed over the old one (a report)
};

struct RecordFile {
    UniqueFd fd;          // appended: open for appending, blocking; otherwise invalid
    std::string problem;  // why it was refused, as the end of a sentence; empty when it is not
};

// Checks path by the rule; an appended record is then opened for appending, created (mode 0666
// less the umask) when it does not exist, never truncated and never waiting for a reader.
RecordFile OpenRecordFile(const std::string& path, RecordWriting writing = RecordWriting::appended);

struct Record {
    std::string what;  // its name in a sentence: "capture file", "report"
    std::string path;
    RecordWriting writing = RecordWriting::appended;
    // A replaced record that may take the place of an input, which it then renews whole at the
    // end (a slave's saved map over the map it served).
    bool mayReplaceInput = false;
};

// A file the run reads (its plan, its map): a record appended to it or written over it would
// spoil it.
struct Input {
    std::string what;  // its name in a sentence: "plan", "map"
    std::string path;
};

struct OpenedRecords {
    std::vector<UniqueFd> fds;  // one for each record, as OpenRecordFile gives it
    // The sentence that refuses them ("The report R cannot be opened: ..."), or empty. Nothing
    // is created unless every record passes the rule.
    std::string problem;
};

// Every record of a run by the rule, no two in one place and none in one of the inputs (the
// same device and inode, so links and other spellings are caught); records and inputs with an
// empty path are left out (such a record's descriptor stays invalid).
OpenedRecords OpenRecords(std::span<const Record> records, std::span<const Input> inputs = {});

// The sentence that refuses standard output when it is one of the inputs ("Standard output and
// the plan P are one file: ..."), or empty: output appended to a plan would spoil it.
std::string StandardOutputOnInput(std::span<const Input> inputs);

}  // namespace os
