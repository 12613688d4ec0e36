#include "posix/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace os {

void EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number is fd itself, as those below it are open.
        (void)::open("/dev/null", O_RDWR | O_NOCTTY);
    }
}

}  // namespace os
