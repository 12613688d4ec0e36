#pragma once
// A value that can only be reached under its mutex: Lock() hands out an accessor that holds the
// lock for as long as it lives, so state shared between threads cannot be touched without it.

#include <mutex>

namespace os {

template <typename T>
class Guarded {
  public:
    class Locked {
      public:
        explicit Locked(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }
        // For a stretch that must run without the lock (a handler); relock before use.
        std::unique_lock<std::mutex>& Lock() { return lock_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked Lock() { return Locked(*this); }

  private:
    std::mutex mutex_;
    T value_;
};

}  // namespace os
