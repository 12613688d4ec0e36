/*
 * Writes the content to a temporary file beside the target and renames it into place, so that a
 * reader finds either the old file or the whole new one. The order matters: mode, content, fsync
 * and close must all have succeeded before the rename. A failure on the way removes the temporary
 * file, leaves the old one alone and returns the step with its error; success returns an empty
 * string.
 */
#include "posix/ReplaceFile.h"
#include "posix/ErrorText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix/RetryInterrupted.h"
#include "posix/UniqueFd.h"

namespace os {
namespace {

std::string Failure(const char* step, int error) {
    return std::string(step) + ": " + ErrorText(error);
}

// Returns 0, or the errno of the write that failed (ENOSPC for one that took nothing).
int WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            return ENOSPC;
        }
        // A write may take only part: if 4 of 10 bytes went, the next turn offers the other 6.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

std::string ReplaceFile(const std::string& path, std::string_view content,
                        std::optional<mode_t> mode) {
    std::string temporary;
    UniqueFd file;
    // O_EXCL refuses a name that exists, and only that error leads to another try: process 42
    // tries "log.tmp-42-0" for "log", then "log.tmp-42-1".
    for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        file.Reset(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.Valid() && errno != EEXIST) {
            return Failure("cannot create a temporary file", errno);
        }
    }
    if (!file.Valid()) {
        return "cannot create a temporary file: every name is taken";
    }
    // fchmod ignores the umask, which does cut the 0666 given to open.
    if (mode && ::fchmod(file.Get(), *mode) != 0) {
        // unlink may change errno, so the reason is saved first.
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure("cannot set the mode of a temporary file", error);
    }
    int error = WriteAll(file.Get(), content);
    // Without the fsync, a crash could leave the new name on a file whose content never reached
    // the disk.
    if (error == 0 && RetryInterrupted([&] { return ::fsync(file.Get()); }) != 0) {
        error = errno;
    }
    // A close that fails may have lost what was written: the old file stays.
    if (const int closing = file.Close(); error == 0) {
        error = closing;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Failure("cannot write", error);
    }
    // rename replaces a symbolic link standing at path; it never writes through it.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return Failure("cannot replace the file", error);
    }
    return {};
}

}  // namespace os
