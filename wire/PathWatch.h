#pragma once
// Tells a waiting thread that something may have appeared at a path: an inotify watch on the
// path's folder, for the entries created, moved in or changed (permissions) under the path's
// name. A folder that is missing or goes away ends the watch; Renew() tries again, so the owner
// also looks at the path on a slow timer.

#include <string>

#include "posix/Inotify.h"

namespace wire {

class PathWatch {
  public:
    explicit PathWatch(const std::string& path);

    // For poll(); -1 when inotify is not available.
    int Descriptor() const { return inotify_.Descriptor(); }
    // Reads the pending events; true when one concerns the path's name or ended the watch.
    bool ReadEvents();
    // Watches the folder again if the watch was lost or never taken.
    void Renew();

  private:
    std::string folder_;
    std::string name_;
    os::Inotify inotify_;
    int watch_ = -1;
};

}  // namespace wire
