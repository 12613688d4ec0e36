/*
 * Opens, starts, writes and closes the file of one capture through the descriptor fd_, in that
 * order. Open, Write and Close return an empty string on success and otherwise the text of the
 * error. StartLine looks at the size and last byte of what is already there, so that a new capture
 * begins on a line of its own.
 */
#include "record/CaptureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/ErrorText.h"
#include "posix/RecordFile.h"
#include "posix/RetryInterrupted.h"

namespace record {
namespace {

// Whether a regular file of size bytes ends without a line break (a capture cut off while it
// wrote, say); a file that cannot be read is taken to end well.
bool EndsMidLine(const std::string& path, off_t size) {
    // size must be above 0, as the byte read is at size - 1, offset 99 for 100 bytes; StartLine
    // checks this first.
    const os::UniqueFd reader(
        os::RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    char last = '\n';
    return reader.Valid() &&
           os::RetryInterrupted([&] { return ::pread(reader.Get(), &last, 1, size - 1); }) == 1 &&
           last != '\n';
}

}  // namespace

std::string CaptureFile::Open() {
    // A descriptor already held is kept, and the path is not opened again.
    if (fd_.Valid()) {
        return {};
    }
    os::RecordFile file = os::OpenRecordFile(path_);
    fd_ = std::move(file.fd);
    return file.problem;
}

std::string CaptureFile::StartLine(std::chrono::system_clock::time_point startedAt) const {
    std::string start;
    struct stat status {};
    if (::fstat(fd_.Get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        EndsMidLine(path_, status.st_size)) {
        start += '\n';
    }
    AppendCaptureStart(format_, startedAt, start);
    return start;
}

std::string CaptureFile::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written =
            os::RetryInterrupted([&] { return ::write(fd_.Get(), text.data(), text.size()); });
        if (written < 0) {
            return os::ErrorText(errno);
        }
        // Without this, a write that takes nothing would leave text unchanged and the loop would
        // go on.
        if (written == 0) {
            return os::ErrorText(ENOSPC);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string CaptureFile::Close() {
    if (!fd_.Valid()) {
        return {};
    }
    const int synced = os::RetryInterrupted([&] { return ::fdatasync(fd_.Get()); });
    // errno is saved before the close can change it, and a failed sync is reported ahead of a
    // failed close.
    const int error = synced == 0 ? 0 : errno;
    const int closing = fd_.Close();
    return error != 0 ? os::ErrorText(error) : closing != 0 ? os::ErrorText(closing) : "";
}

}  // namespace record
