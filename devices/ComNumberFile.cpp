#include "devices/ComNumberFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "posix/ErrorText.h"
#include "posix/ReplaceFile.h"
#include "posix/RetryInterrupted.h"
#include "posix/UniqueFd.h"

namespace devices {
namespace {

constexpr std::size_t kLargestFile =
    std::size_t{64} * 1024;  // four lines; anything larger is not ours

// mkdir -p; new folders are private, as the XDG rules want for configuration.
std::string MakeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make the folder " + part + ": " + os::ErrorText(errno);
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

std::string MakeFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && slash > 0 ? MakeFolders(path.substr(0, slash))
                                                   : std::string();
}

// The file a symbolic link at path leads to, through any chain of links; path itself when it
// is none. A link may lead to a file that is not there yet.
std::string FollowLinks(std::string path, std::string& problem) {
    constexpr int kMostLinks = 40;  // as the kernel allows
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return path;  // not a link, or nothing there
        }
        if (static_cast<std::size_t>(length) == target.size()) {
            problem =
                "cannot follow the symbolic link at " + path + ": " + os::ErrorText(ENAMETOOLONG);
            return {};
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.front() != '/') {
            next.insert(0, path, 0, path.rfind('/') + 1);  // beside the link
        }
        path = std::move(next);
    }
    problem = "cannot follow the symbolic link at " + path + ": " + os::ErrorText(ELOOP);
    return {};
}

}  // namespace

std::string ComNumberFilePath(const char* xdgConfigHome, const char* home) {
    std::string folder;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        folder = xdgConfigHome;
    } else if (home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.config";
    } else {
        return {};
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + "/morvik/com-numbers";
}

LoadedNumbers LoadNumbers(const std::string& path) {
    LoadedNumbers loaded;
    os::UniqueFd file(os::RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!file.Valid()) {
        // Nothing there yet; a file standing where a folder should is said when writing.
        if (errno != ENOENT && errno != ENOTDIR) {
            loaded.readable = false;
            loaded.problem = "cannot read it: " + os::ErrorText(errno);
        }
        return loaded;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count =
            os::RetryInterrupted([&] { return ::read(file.Get(), buffer, sizeof buffer); });
        if (count < 0) {
            loaded.readable = false;
            loaded.problem = "cannot read it: " + os::ErrorText(errno);
            return loaded;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kLargestFile) {
            loaded.readable = false;
            loaded.problem = "it is too large to be a list of COM numbers";
            return loaded;
        }
    }
    ParsedNumbers parsed = ParseNumbers(text);
    loaded.numbers = parsed.numbers;
    if (!parsed.badLines.empty()) {
        loaded.badLines = true;
        loaded.problem = "line " + std::to_string(parsed.badLines.front()) +
                         (parsed.badLines.size() > 1 ? " and others are" : " is") +
                         " not understood and left out";
    }
    return loaded;
}

std::string SaveNumbers(const std::string& path, const ComNumbers& numbers) {
    std::string problem = MakeFolderOf(path);
    if (!problem.empty()) {
        return problem;
    }
    // The user's link stays a link and the user's mode stays the mode: the new content goes
    // where the old was, with its permissions.
    const std::string target = FollowLinks(path, problem);
    if (!problem.empty()) {
        return problem;
    }
    std::optional<mode_t> mode;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
    }
    return os::ReplaceFile(target, RenderNumbers(numbers), mode);
}

NumberFileLock::NumberFileLock(const std::string& numberFile,
                               std::chrono::milliseconds longestWait) {
    problem_ = MakeFolderOf(numberFile);
    if (!problem_.empty()) {
        return;
    }
    const std::string path = numberFile + ".lock";
    os::UniqueFd file(os::RetryInterrupted([&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    }));
    if (!file.Valid()) {
        problem_ = "cannot open its lock file " + path + ": " + os::ErrorText(errno);
        return;
    }
    // flock has no time limit of its own; a holder that hangs must not hang this process.
    const auto deadline = std::chrono::steady_clock::now() + longestWait;
    for (;;) {
        if (os::RetryInterrupted([&] { return ::flock(file.Get(), LOCK_EX | LOCK_NB); }) == 0) {
            lock_ = std::move(file);
            return;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            busy_ = errno == EWOULDBLOCK;
            problem_ = busy_ ? "another program has held its lock file " + path + " for over " +
                                   std::to_string(longestWait.count()) + " ms"
                             : "cannot lock " + path + ": " + os::ErrorText(errno);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace devices
