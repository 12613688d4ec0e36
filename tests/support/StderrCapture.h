#pragma once
// Catches what the process writes to standard error (every thread's) while it lives, so a test
// can wait for a line and count how often something was said. Restores standard error when it
// goes.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int pipeEnds[2];
        if (saved_ < 0 || ::pipe(pipeEnds) != 0) {
            return;
        }
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[1]);
        reader_ = pipeEnds[0];
        thread_ = std::thread([this] { Collect(); });
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);  // the reader sees the end of the pipe
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(reader_);
        ::close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    std::size_t Count(std::string_view said) const { return CountIn(Text(), said); }

    // Waits until `said` was written at least `times` times.
    bool WaitFor(std::string_view said, std::size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, timeout, [&] { return CountIn(text_, said) >= times; });
    }

  private:
    static std::size_t CountIn(std::string_view text, std::string_view said) {
        std::size_t count = 0;
        for (auto at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
            ++count;
        }
        return count;
    }

    void Collect() {
        char block[1024];
        for (;;) {
            const ssize_t count = ::read(reader_, block, sizeof block);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                text_.append(block, static_cast<std::size_t>(count));
            }
            grew_.notify_all();
            // Still shown, for whoever reads the test's output.
            [[maybe_unused]] const auto shown =
                ::write(saved_, block, static_cast<std::size_t>(count));
        }
    }

    int saved_ = -1;
    int reader_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string text_;
};

}  // namespace testsupport
