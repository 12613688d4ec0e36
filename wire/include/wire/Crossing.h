#pragma once
// What happened on a line, told in stream order with the time it happened.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace wire {

// One moment on two clocks: the monotonic one that orders and measures, and the wall-clock
// time read beside it, for the records people read.
struct Stamp {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static Stamp Now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
};

struct Crossing {
    enum class Kind {
        written,  // a block given to Send: all of it is in the driver (or the socket)
        read,     // what one read() returned
        lost,     // the device went away; text says so
        back,     // the device came back under its path, or the server answered again
        problem,  // something the host should hear of; the line goes on (or is lost just after)
    };

    Kind kind = Kind::read;
    // written: when the write() that put the block's last byte into the driver returned; read:
    // when the read() returned; the others: when the wire saw it.
    Stamp stamp;
    // written: when the block's last byte is due on the wire, counted from the stamp with what
    // the driver still holds (TIOCOUTQ) at the line's rate; on a network port the stamp itself
    // (the socket took it). The stamp's steady time for the other kinds.
    std::chrono::steady_clock::time_point due;
    // written and read: the bytes, valid only during the call that tells the crossing.
    std::span<const std::uint8_t> bytes;
    // read, on a line opened with Settings::markErrors: the positions in bytes of those the
    // driver received with a framing or parity error, ascending; a break is a 0x00 in error.
    // Valid as bytes are.
    std::span<const std::uint16_t> errors;
    // written: what the sender gave with the block (see Wire::Send).
    std::uint32_t tag = 0;
    // lost, back, problem: the sentence, "/dev/ttyUSB0 (COM1) is back".
    std::string_view text;
};

}  // namespace wire
