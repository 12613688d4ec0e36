/*
 * Sets or reads a terminal's rate as a plain number through termios2; setting is a read, a change
 * and a write back, which keeps the other settings.
 */
#include "TermiosRate.h"

// Only the kernel's own terminal structures here: <termios.h> defines others by the same names.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "posix/RetryInterrupted.h"

namespace wire {

int SetRateOfTerminal(int fd, std::uint32_t rate) {
    termios2 terminal{};
    if (os::RetryInterrupted([&] { return ::ioctl(fd, TCGETS2, &terminal); }) != 0) {
        return errno;
    }
    // Bits left from a constant such as B9600 would mix with BOTHER, so the output field and the
    // input field (IBSHIFT higher) are both cleared first.
    terminal.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    terminal.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    terminal.c_ispeed = rate;
    terminal.c_ospeed = rate;
    if (os::RetryInterrupted([&] { return ::ioctl(fd, TCSETS2, &terminal); }) != 0) {
        return errno;
    }
    return 0;
}

int ReadRateOfTerminal(int fd, std::uint32_t& rate) {
    termios2 terminal{};
    if (os::RetryInterrupted([&] { return ::ioctl(fd, TCGETS2, &terminal); }) != 0) {
        return errno;
    }
    rate = terminal.c_ospeed;
    return 0;
}

}  // namespace wire
