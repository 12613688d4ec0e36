/*
 * Collects bytes in memory and writes them to the descriptor at Flush; after the first failure it
 * drops what it is given.
 */
#include "monitor/RecordWriter.h"

#include <unistd.h>

#include <cerrno>

#include "posix/ErrorText.h"
#include "posix/RetryInterrupted.h"

namespace monitor {

void RecordWriter::Add(std::string_view bytes) {
    if (!failed_) {
        waiting_ += bytes;
    }
}

std::string RecordWriter::Flush() {
    if (failed_) {
        return "";
    }
    if (!problem_.empty()) {
        failed_ = true;
        return problem_;
    }
    std::size_t done = 0;
    while (done < waiting_.size()) {
        const ssize_t n = os::RetryInterrupted(
            [&] { return ::write(fd_.Get(), waiting_.data() + done, waiting_.size() - done); });
        if (n < 0) {
            failed_ = true;
            waiting_.clear();
            return os::ErrorText(errno);
        }
        // One write may take only a part, so the next round goes on from done.
        done += static_cast<std::size_t>(n);
    }
    waiting_.clear();
    return "";
}

}  // namespace monitor
