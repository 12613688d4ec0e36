#pragma once
// The driver calls with which an opening sets a line's levels and modes (termios, the modem
// lines, the RS-485 mode), behind one seam: the device makes them through it, so that a test
// can see their order and values where a pseudo-terminal refuses the ioctls.

#include <termios.h>

namespace wire {

class LineCalls {
  public:
    virtual ~LineCalls() = default;

    // tcsetattr(fd, TCSANOW, value), EINTR retried; 0 or -1 with errno.
    virtual int SetAttributes(int fd, const termios& value) const;
    // ioctl(fd, request, argument), EINTR retried; 0 or -1 with errno.
    virtual int Control(int fd, unsigned long request, void* argument) const;

    // The calls themselves.
    static const LineCalls& System();
};

}  // namespace wire
