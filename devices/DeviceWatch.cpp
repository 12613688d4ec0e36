#include "devices/DeviceWatch.h"

#include <sys/inotify.h>

#include <cstdint>

namespace devices {
namespace {

constexpr std::uint32_t kWatched =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

DeviceWatch::DeviceWatch(const std::string& root) : dev_(root + "/dev") {
    WatchFolders();
}

void DeviceWatch::WatchFolders() {
    // Watching a folder again only gives back its watch; a missing one is tried next time.
    for (const char* folder : {"", "/serial", "/serial/by-id", "/serial/by-path"}) {
        (void)inotify_.Watch(dev_ + folder, kWatched);
    }
}

bool DeviceWatch::ReadEvents() {
    const bool changed = inotify_.ReadPending([](const os::InotifyEvent&) {});
    if (changed) {
        WatchFolders();
    }
    return changed;
}

}  // namespace devices
