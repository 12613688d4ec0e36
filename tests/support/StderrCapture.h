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

#include "SaidText.h"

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

    std::string Text() const { return said_.Text(); }
    std::size_t Count(std::string_view said) const { return said_.Count(said); }
    // Waits until `said` was written at least `times` times.
    bool WaitFor(std::string_view said, std::size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return said_.WaitFor(said, times, timeout);
    }

  private:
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
            said_.Append(std::string_view(block, static_cast<std::size_t>(count)));
            // Still shown, for whoever reads the test's output.
            [[maybe_unused]] const auto shown =
                ::write(saved_, block, static_cast<std::size_t>(count));
        }
    }

    int saved_ = -1;
    int reader_ = -1;
    std::thread thread_;
    SaidText said_;
};

}  // namespace testsupport
