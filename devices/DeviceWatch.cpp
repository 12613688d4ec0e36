#include "devices/DeviceWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

#include "port/Interrupted.h"

namespace devices {
namespace {

constexpr std::uint32_t kWatched =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

DeviceWatch::DeviceWatch(const std::string& root)
    : dev_((root.empty() ? std::string() : root) + "/dev"),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    WatchFolders();
}

void DeviceWatch::WatchFolders() {
    if (!inotify_.Valid()) {
        return;
    }
    // Watching a folder again only gives back its watch; a missing one is tried next time.
    for (const char* folder : {"", "/serial", "/serial/by-id", "/serial/by-path"}) {
        (void)::inotify_add_watch(inotify_.Get(), (dev_ + folder).c_str(), kWatched);
    }
}

bool DeviceWatch::Drain() {
    bool changed = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t count =
            port::RetryInterrupted([&] { return ::read(inotify_.Get(), events, sizeof events); });
        if (count <= 0) {
            break;
        }
        changed = true;
    }
    if (changed) {
        WatchFolders();
    }
    return changed;
}

}  // namespace devices
