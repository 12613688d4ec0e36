#pragma once
// Tells when serial devices may have come or gone: inotify on /dev, /dev/serial and its by-id
// and by-path folders (under a root, for tests). udev makes the /dev/serial links a moment after
// the kernel makes the node, so a watcher waits for the events to settle before it looks.

#include <string>

#include "posix/Inotify.h"

namespace devices {

class DeviceWatch {
  public:
    explicit DeviceWatch(const std::string& root);

    // For poll() or a socket notifier; -1 when inotify is not available.
    int Descriptor() const { return inotify_.Descriptor(); }
    // Reads the pending events; true when an entry came, went or was renamed in a watched
    // folder. Folders that appeared meanwhile (/dev/serial comes with the first adapter) are
    // watched from then on.
    bool ReadEvents();

  private:
    void WatchFolders();

    std::string dev_;
    os::Inotify inotify_;
};

}  // namespace devices
