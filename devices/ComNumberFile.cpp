#include "devices/ComNumberFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
            loaded.problem = "cannot read it: " + os::ErrorText(errno);
            return loaded;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kLargestFile) {
            loaded.problem = "it is too large to be a list of COM numbers";
            return loaded;
        }
    }
    ParsedNumbers parsed = ParseNumbers(text);
    loaded.numbers = parsed.numbers;
    if (!parsed.badLines.empty()) {
        loaded.problem = "line " + std::to_string(parsed.badLines.front()) +
                         (parsed.badLines.size() > 1 ? " and others are" : " is") +
                         " not understood and left out";
    }
    return loaded;
}

std::string SaveNumbers(const std::string& path, const ComNumbers& numbers) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string problem = MakeFolders(path.substr(0, slash));
        if (!problem.empty()) {
            return problem;
        }
    }
    return os::ReplaceFile(path, RenderNumbers(numbers));
}

}  // namespace devices
