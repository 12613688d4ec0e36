#include "WindowProgram.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "posix/ErrorText.h"

namespace window {
namespace {

constexpr int kNotFound = 127;
constexpr int kNotRunnable = 126;

// The command's own file, symbolic links resolved, so a link to it in another folder still
// finds the window program beside the real file.
std::string OwnPath() {
    std::array<char, 4096> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

std::string ProgramBeside(const std::string& command) {
    return command.substr(0, command.rfind('/') + 1) + MORVIK_WINDOW_PROGRAM;
}

}  // namespace

int Become(char** argv) {
    const std::string self = OwnPath();
    if (self.empty()) {
        (void)std::fprintf(stderr, "morvik: cannot find its own program (/proc/self/exe): %s\n",
                           os::ErrorText(errno).c_str());
        return kNotFound;
    }
    const std::string program = ProgramBeside(self);
    ::execv(program.c_str(), argv);
    const int error = errno;
    (void)std::fprintf(stderr, "morvik: cannot start the window program %s: %s\n", program.c_str(),
                       os::ErrorText(error).c_str());
    return error == ENOENT ? kNotFound : kNotRunnable;
}

}  // namespace window
