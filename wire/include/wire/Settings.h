#pragma once
// What a line is opened with: where it is, and how.

#include <string>

#include "line/Settings.h"

namespace wire {

struct Settings {
    // A terminal ("/dev/ttyUSB0") or a network port ("rfc2217://host:2000", "tcp://host:4001").
    std::string path;
    // "COM1", only for the texts; empty: the path alone names the line.
    std::string portName;
    // The rate, parity, sizes and the control (flow, DTR and RTS, RS-485 mode). A tcp:// port
    // carries none of them.
    line::Settings line;
    // A terminal's driver marks the bytes it received with a framing or parity error, and
    // breaks; each read crossing tells where they fell (Crossing::errors). For a listener, to
    // whom a wrong rate or parity shows itself so. A network port carries no such marks.
    bool markErrors = false;
};

}  // namespace wire
