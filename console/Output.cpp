#include "Output.h"

#include <unistd.h>

#include <cerrno>

#include "posix/ErrorText.h"

namespace console {
namespace {
constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
}

Output::Output(int descriptor) : descriptor_(descriptor), terminal_(::isatty(descriptor) == 1) {}

void Output::Write(std::string_view text) {
    if (closed_) {
        return;
    }
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) {
        Flush();
    }
}

void Output::Flush() {
    std::size_t done = 0;
    while (!closed_ && done < buffer_.size()) {
        const ssize_t n = ::write(descriptor_, buffer_.data() + done, buffer_.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EPIPE) {
            closed_ = readerGone_ = true;
        } else if (errno != EINTR) {
            closed_ = true;
            failure_ = os::ErrorText(errno);
        }
    }
    buffer_.clear();
}

}  // namespace console
