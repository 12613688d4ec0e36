/*
 * Watches the folder that holds a path, not the path itself, so that a name which does not exist
 * yet can be noticed when it appears. Drain empties the event queue and tells whether the name or
 * the folder was concerned; once the folder is lost, nothing is watched until Renew succeeds.
 */
#include "PathWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "port/Interrupted.h"

namespace port {
namespace {

constexpr std::uint32_t kWatched =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

PathWatch::PathWatch(const std::string& path)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // "/dev/ttyS0" splits into "/dev" and "ttyS0"; without a slash the folder is ".".
    const auto slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    Renew();
}

void PathWatch::Renew() {
    // A failed attempt leaves watch_ negative, so a later call tries again.
    if (watch_ < 0 && inotify_.Valid()) {
        watch_ = ::inotify_add_watch(inotify_.Get(), folder_.c_str(), kWatched);
    }
}

bool PathWatch::Drain() {
    bool concerned = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t count =
            RetryInterrupted([&] { return ::read(inotify_.Get(), events, sizeof events); });
        if (count <= 0) {
            return concerned;
        }
        for (ssize_t at = 0; at < count;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            const char* name = events + at + sizeof event;
            if (event.wd != watch_) {
                // A watch given up earlier.
            } else if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // The folder went away or moved: the path now names something else.
                if ((event.mask & IN_IGNORED) == 0) {
                    ::inotify_rm_watch(inotify_.Get(), watch_);
                }
                // Events still queued for the old watch no longer match and are skipped.
                watch_ = -1;
                concerned = true;
            } else if (event.len > 0 && name_ == name) {
                concerned = true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

}  // namespace port
