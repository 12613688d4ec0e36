#pragma once
// The COM numbers 1 to 4 and the adapters that hold them, kept from run to run.
//
// A port seen for the first time takes the lowest free number, in the order FindSerialPorts
// gives (board UARTs first). A number stays with its adapter while it is unplugged; when all
// four are held and another adapter appears, it takes the number whose adapter has been absent
// longest. While all four adapters are present a fifth gets none. A system console gets none.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SerialPorts.h"

namespace devices {

constexpr int kComCount = 4;

struct KeptNumber {
    std::string stableName;     // empty: the number is free
    std::int64_t lastSeen = 0;  // seconds since 1970 when the adapter was last present
    std::string name;           // what it was, for "not connected (...)"
    std::string serialNumber;
};

// Index 0 is COM1.
using ComNumbers = std::array<KeptNumber, kComCount>;

// The name kept for a port: its product (with the interface on a multi-port adapter), or what
// Describe says of ports that are not USB.
std::string KeptName(const SerialPort& port);

// Gives each port present its number: the one it holds, else a newcomer's (seen now). A system
// console gets none, and a number it holds is freed. present in FindSerialPorts' order; now in
// seconds since 1970. "last seen" of the others is StampLastSeen's.
ComNumbers AssignNumbers(ComNumbers numbers, const std::vector<SerialPort>& present,
                         std::int64_t now);

// The adapters by these stable names were seen now.
void StampLastSeen(ComNumbers& numbers, const std::vector<std::string>& stableNames,
                   std::int64_t now);

// The number (1..4) the port holds, 0 when none.
int NumberOf(const ComNumbers& numbers, const SerialPort& port);

// The file's text: a comment line, then one line a held number, fields separated by tabs:
// "COM2", the stable name, last seen, name, serial number.
std::string RenderNumbers(const ComNumbers& numbers);

struct ParsedNumbers {
    ComNumbers numbers;
    std::vector<int> badLines;  // 1-based; such lines are left out
};
ParsedNumbers ParseNumbers(const std::string& text);

}  // namespace devices
