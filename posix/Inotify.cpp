/*
 * Wraps a non-blocking inotify descriptor whose watches are added and removed by number and whose
 * events are drained in one call. Each call checks the descriptor first, so when inotify could not
 * be started, watching gives -1 and reading gives false. The descriptor stays the same for the
 * object's life, so it can be polled throughout.
 */
#include "posix/Inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "posix/RetryInterrupted.h"

namespace os {

Inotify::Inotify() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

int Inotify::Watch(const std::string& folder, std::uint32_t mask) const {
    return fd_.Valid() ? ::inotify_add_watch(fd_.Get(), folder.c_str(), mask) : -1;
}

void Inotify::Unwatch(int watch) const {
    if (fd_.Valid() && watch >= 0) {
        (void)::inotify_rm_watch(fd_.Get(), watch);
    }
}

bool Inotify::ReadPending(const std::function<void(const InotifyEvent&)>& onEvent) const {
    if (!fd_.Valid()) {
        return false;
    }
    bool any = false;
    alignas(inotify_event) char events[4096];
    // Reads until the kernel has nothing left, which a non-blocking descriptor reports as a failed
    // read (EAGAIN).
    for (;;) {
        const ssize_t count =
            RetryInterrupted([&] { return ::read(fd_.Get(), events, sizeof events); });
        if (count <= 0) {
            return any;
        }
        any = true;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= count;) {
            inotify_event header;
            std::memcpy(&header, events + at, sizeof header);
            const char* name = events + at + sizeof header;
            InotifyEvent event;
            event.watch = header.wd;
            event.mask = header.mask;
            // The name is padded with NULs to the length the kernel gives.
            event.name = header.len > 0 ? std::string_view(name, ::strnlen(name, header.len))
                                        : std::string_view();
            // The name points into the buffer, which the next read overwrites; a callback that
            // keeps it must copy it.
            onEvent(event);
            at += static_cast<ssize_t>(sizeof header + header.len);
        }
    }
}

}  // namespace os
