#pragma once
// A record file a listening run writes on the run's thread as it goes: what waits is handed to
// the file at each Flush, and the first failure is told once; nothing more is written then.

#include <string>
#include <string_view>

#include "posix/UniqueFd.h"

namespace monitor {

class RecordWriter {
  public:
    explicit RecordWriter(os::UniqueFd fd) : fd_(std::move(fd)) {}

    void Add(std::string_view bytes);
    // Writes what waits; the problem, once, when the file takes it no more ("" while it does).
    std::string Flush();
    // A problem found before the first write, told at the next Flush.
    void Failed(std::string problem) { problem_ = std::move(problem); }
    int Descriptor() const { return fd_.Get(); }

  private:
    os::UniqueFd fd_;
    std::string waiting_;
    std::string problem_;
    bool failed_ = false;
};

}  // namespace monitor
