/*
 * Opens a file for appending only when it is a regular one, and otherwise says why not. The path
 * is looked at before the open, and the descriptor again after it, since another file may have
 * taken the name in between. Only a descriptor that passed both looks is handed out, switched back
 * to blocking.
 */
#include "posix/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"

namespace os {
namespace {

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

RecordFile Refused(std::string problem) {
    return {UniqueFd(), std::move(problem)};
}

}  // namespace

RecordFile OpenRecordFile(const std::string& path) {
    constexpr const char* kNotRegular = "it is not a regular file";
    if (path.empty()) {
        return Refused("it has no name");
    }
    struct stat status {};
    // A failed stat is no refusal: the file may not exist yet, and the open below creates it or
    // gives the reason.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return Refused(kNotRegular);
    }
    // O_NONBLOCK: should a FIFO take the file's place after the look, the open must not wait
    // for its reader; the look at the opened file refuses it then.
    UniqueFd fd(RetryInterrupted([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    }));
    if (!fd.Valid()) {
        const int error = errno;
        const std::string folder = Folder(path);
        struct stat folderStatus {};
        // Either error can come from the folder rather than the file, so the folder is examined to
        // name the real cause.
        if (error == ENOENT || error == ENOTDIR) {
            if (::stat(folder.c_str(), &folderStatus) != 0) {
                return Refused("the folder " + folder + " does not exist");
            }
            if (!S_ISDIR(folderStatus.st_mode)) {
                return Refused(folder + " is not a folder");
            }
        }
        // ENXIO is what a non-blocking open for writing gives on a FIFO that nobody reads.
        return Refused(error == ENXIO ? kNotRegular : ErrorText(error));
    }
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Refused(kNotRegular);
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refused(ErrorText(errno));
    }
    return {std::move(fd), {}};
}

}  // namespace os
