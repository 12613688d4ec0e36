#pragma once
// Where the COM numbers are kept and how the file is read, locked and replaced. Nothing here is
// fatal: each failure comes back as a text for standard error.

#include <chrono>
#include <string>

#include "ComNumbers.h"
#include "posix/UniqueFd.h"

namespace devices {

// $XDG_CONFIG_HOME/morvik/com-numbers, else $HOME/.config/morvik/com-numbers (a relative
// XDG_CONFIG_HOME is ignored, as the XDG rules say); empty when neither gives a folder.
std::string ComNumberFilePath(const char* xdgConfigHome, const char* home);

struct LoadedNumbers {
    ComNumbers numbers;
    // false: the file is there but could not be read (permissions, an I/O error, too large);
    // it must then be left as it is.
    bool readable = true;
    bool badLines = false;  // lines that do not parse were left out
    std::string problem;    // empty when the file was read whole or does not exist yet
};
LoadedNumbers LoadNumbers(const std::string& path);

// Creates the folder when needed and replaces the file in one step; returns what went wrong.
std::string SaveNumbers(const std::string& path, const ComNumbers& numbers);

// An advisory lock (flock) on "<file>.lock" beside the number file, held while this lives, so
// that the processes that read, assign and write the numbers take turns. The file itself is
// replaced by rename, so a lock on it would be a lock on a file that is gone. Makes the folder
// when needed. Waits for a holder at most longestWait (a window's thread waits a few
// milliseconds only and looks again later).
class NumberFileLock {
  public:
    static constexpr std::chrono::milliseconds kLongestWait{2000};

    explicit NumberFileLock(const std::string& numberFile,
                            std::chrono::milliseconds longestWait = kLongestWait);
    bool Held() const { return lock_.Valid(); }
    // Another process held it for longer than the wait.
    bool Busy() const { return busy_; }
    // Why it is not held.
    const std::string& Problem() const { return problem_; }

  private:
    os::UniqueFd lock_;
    bool busy_ = false;
    std::string problem_;
};

}  // namespace devices
