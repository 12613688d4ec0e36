#pragma once
// Text that one thread adds to while a test waits for a phrase in it and counts how often it
// was said.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace testsupport {

class SaidText {
  public:
    void Append(std::string_view more) {
        {
            std::lock_guard lock(mutex_);
            text_.append(more);
        }
        grew_.notify_all();
    }

    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    std::size_t Count(std::string_view said) const { return CountIn(Text(), said); }

    // Waits until `said` was added at least `times` times.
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

    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string text_;
};

}  // namespace testsupport
