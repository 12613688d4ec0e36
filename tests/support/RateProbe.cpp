#include "support/RateProbe.h"

// The kernel's termios2; <termios.h> must not be seen here.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testsupport {

std::uint32_t OutputRateOf(int fd) {
    termios2 terminal{};
    if (::ioctl(fd, TCGETS2, &terminal) != 0) {
        return 0;
    }
    return terminal.c_ospeed;
}

}  // namespace testsupport
