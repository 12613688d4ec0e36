#pragma once
// A host's callback that one thread replaces while others call it: a call runs with no lock
// held (so it may take as long as the host likes without blocking anybody else's call), and
// replacing the callback waits until no call is in progress, so that what the old one
// captured may go as soon as Set returns. Exceptions out of the callback are discarded.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace port {

template <typename... Args>
class CallbackSlot {
  public:
    using Callback = std::function<void(Args...)>;

    // Not from inside the callback.
    void Set(Callback callback) {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return calling_ == 0; });
        callback_ = std::move(callback);
    }

    void Call(Args... args) {
        {
            std::lock_guard lock(mutex_);
            if (!callback_) {
                return;
            }
            ++calling_;
        }
        try {
            callback_(args...);  // Set waits while calling_ counts this call
        } catch (...) {
            // The host's to handle; the port cannot do anything about it.
        }
        {
            std::lock_guard lock(mutex_);
            --calling_;
        }
        idle_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    Callback callback_;
    int calling_ = 0;
};

}  // namespace port
