#pragma once
// A tap on the bytes that cross the port, for a recorder: every block written and read, with
// the time of the crossing, in the order in which the blocks crossed.
//
// Threads and order: the component calls the tap under its own lock, from the host thread
// (Opened, written and typed blocks, inside SetOpen, TransmitString and TransmitChar) and from
// the worker (received blocks and trigger matches, right after the read), so the calls come in
// the order the bytes crossed. The tap takes the time of each call itself (TapTime::Now()),
// under whatever lock orders what it keeps, so that whoever reads its record knows that nothing
// stamped earlier is still to come. A tap must be quick (copy and return), must not call into
// the component, and must not wait for anything the host thread may hold.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "ApdComPort.h"
#include "line/Control.h"

namespace port {

struct TapTime {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static TapTime Now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
};

struct TapOpening {
    std::string portName;    // "COM1"
    std::string deviceName;  // "/dev/ttyUSB0 (COM1)"
    std::string path;        // "/dev/ttyUSB0"
    std::int32_t baud = 0;   // in force: read back, or as the server answered
    TParity parity = pNone;
    std::uint16_t dataBits = 8;
    std::uint16_t stopBits = 1;
    LineControl control;  // the RS-485 mode as the kernel kept it
};

class PortTap {
  public:
    enum class Kind {
        written,   // TransmitString: handed to the device (or its transmit buffer)
        typed,     // TransmitChar
        received,  // one read of the worker, before it is cut into arrivals
    };

    virtual ~PortTap() = default;

    // The port opened (or was open when the tap was set): the period's settings.
    virtual void Opened(const TapOpening& opening) = 0;
    // onWire: how long written and typed bytes take on the line at the period's settings;
    // zero for received ones.
    virtual void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                         std::chrono::microseconds onWire) = 0;
    // An armed trigger completed within the block last received.
    virtual void Matched(std::uint16_t trigger) = 0;
};

}  // namespace port
