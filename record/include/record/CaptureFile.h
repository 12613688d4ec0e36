#pragma once
// The capture file: opened for appending (an existing file is never truncated), written in
// whole blocks. Blocking; its owner calls it off any thread that must not wait on the disk.

#include <string>
#include <string_view>

#include "posix/UniqueFd.h"
#include "record/Format.h"

namespace record {

class CaptureFile {
  public:
    explicit CaptureFile(std::string path) : path_(std::move(path)), format_(FormatFor(path_)) {}

    // Takes a descriptor its owner opened already (os::OpenRecordFile); Open() keeps it.
    void Adopt(os::UniqueFd fd) { fd_ = std::move(fd); }
    // Opens or creates the file (mode 0666 less the umask) by the rule for every record
    // (os::OpenRecordFile). Returns why it could not, or nothing.
    std::string Open();
    // The line that marks the start of a capture, after a line break when the file ends in
    // the middle of a line.
    std::string StartLine(std::chrono::system_clock::time_point startedAt) const;
    // Writes all of text, or returns why not.
    std::string Write(std::string_view text);
    // Syncs the file's data to its disk and closes it; returns why either failed, or nothing.
    std::string Close();

    const std::string& Path() const { return path_; }
    Format FileFormat() const { return format_; }

  private:
    std::string path_;
    Format format_;
    os::UniqueFd fd_;
};

}  // namespace record
