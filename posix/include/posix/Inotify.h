#pragma once
// One inotify descriptor, non-blocking, and the reading of its events, for the watchers that
// wait on it in poll() or a socket notifier.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "posix/UniqueFd.h"

namespace os {

struct InotifyEvent {
    int watch = -1;
    std::uint32_t mask = 0;
    std::string_view name;  // empty for an event of the watched folder itself
};

class Inotify {
  public:
    Inotify();

    // -1 when inotify is not available (no descriptors left, a kernel without it).
    int Descriptor() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }

    // The watch descriptor, or -1 (folder missing, no watches left, no inotify). Watching a
    // folder again gives back its watch.
    int Watch(const std::string& folder, std::uint32_t mask) const;
    void Unwatch(int watch) const;

    // Reads every event pending now, in order, and hands each to onEvent; false when there was
    // none.
    bool ReadPending(const std::function<void(const InotifyEvent&)>& onEvent) const;

  private:
    UniqueFd fd_;
};

}  // namespace os
