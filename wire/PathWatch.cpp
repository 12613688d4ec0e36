/*
 * Watches the folder that holds a path, since the path itself may not exist yet. ReadEvents()
 * tells whether anything concerned the name; once the folder is lost, Renew() must be called to
 * watch again.
 */
#include "PathWatch.h"

#include <sys/inotify.h>

#include <cstdint>

namespace wire {
namespace {

constexpr std::uint32_t kWatched =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

PathWatch::PathWatch(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/dev/ttyS0" gives "/dev", "/ttyS0" gives "/", and a bare "ttyS0" gives ".".
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    Renew();
}

void PathWatch::Renew() {
    if (watch_ < 0) {
        watch_ = inotify_.Watch(folder_, kWatched);
    }
}

bool PathWatch::ReadEvents() {
    bool concerned = false;
    inotify_.ReadPending([&](const os::InotifyEvent& event) {
        if (event.watch != watch_) {
            return;  // a watch given up earlier
        }
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            // The folder went away or moved: the path now names something else.
            if ((event.mask & IN_IGNORED) == 0) {
                // After IN_IGNORED the kernel has already removed the watch, so only the other
                // cases remove it here.
                inotify_.Unwatch(watch_);
            }
            watch_ = -1;
            concerned = true;
        } else if (event.name == name_) {
            concerned = true;
        }
    });
    return concerned;
}

}  // namespace wire
