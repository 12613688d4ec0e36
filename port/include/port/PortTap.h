#pragma once
// A tap on the bytes that cross the port, for a recorder: every block written and read, with
// the wire's stamps of its crossing, in the order in which the blocks crossed.
//
// Threads and order: the component calls the tap under its own lock (and, for the crossings,
// the wire's): Opened and Handed from the host thread (inside SetOpen, TransmitString and
// TransmitChar), Crossed where the bytes crossed (the host thread for a block the driver took at
// once, else the worker; the worker for received blocks, right after the read) and Matched
// after the block that completed the match. So the calls come in the order the bytes crossed,
// each stamped by the wire on one monotonic clock (with the wall-clock time read beside it). A
// tap must be quick (copy and return), must not call into the component, and must not wait for
// anything the host thread may hold.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "ApdComPort.h"
#include "line/Control.h"
#include "wire/Crossing.h"

namespace port {

using TapTime = wire::Stamp;

// Where and when a block crossed.
struct TapStamps {
    // written, typed: when the write() that put its last byte into the driver returned;
    // received: when the read() returned.
    TapTime at;
    // written, typed: when its last byte is due on the wire (see wire::Crossing); received: at.
    std::chrono::steady_clock::time_point due;
    // written, typed: the block's number, as Handed gave it; received: 0.
    std::uint32_t block = 0;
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
        written,   // TransmitString
        typed,     // TransmitChar
        received,  // one read of the worker, before it is cut into arrivals
    };

    virtual ~PortTap() = default;

    // The port opened (or was open when the tap was set): the period's settings.
    virtual void Opened(const TapOpening& opening) = 0;
    // written, typed: handed over (into the driver at once, or to wait in the transmit buffer),
    // before it crosses; block numbers it for Crossed. onWire: at most how long until it is on
    // the wire at the period's settings (a break first, then its own characters), for a block
    // that may never cross (flushed, or the device lost).
    virtual void Handed(Kind /*kind*/, std::uint32_t /*block*/,
                        std::span<const std::uint8_t> /*bytes*/,
                        std::chrono::microseconds /*onWire*/) {}
    // The block crossed: written, typed once all of it is in the driver; received at its read.
    virtual void Crossed(Kind kind, std::span<const std::uint8_t> bytes,
                         const TapStamps& stamps) = 0;
    // An armed trigger completed within the block last received.
    virtual void Matched(std::uint16_t trigger) = 0;
};

}  // namespace port
